// The honest state of a view whose feature this build does not have yet.
export function NotAvailable({ title, detail, items }: { title: string; detail?: string; items?: string[] }) {
  return (
    <div className="zem-na" data-not-available={title}>
      <span className="zem-na-badge">NOT AVAILABLE YET</span>
      <h2>{title}</h2>
      <p>{detail ?? `${title} is not available in this build yet.`}</p>
      {items && items.length > 0 && (
        <ul>
          {items.map((i) => (
            <li key={i}>{i}</li>
          ))}
        </ul>
      )}
    </div>
  );
}
