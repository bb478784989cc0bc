// The website starters: the static and portfolio site, the business site
// with its contact form, and the landing page with pricing and questions.
// Sections reveal themselves as they scroll into view, and stay visible
// where the browser cannot tell (or the user asked for less motion).
import { BASE_CSS, esc, js } from "./shared";

const REVEAL = `import { useEffect } from "react";

// Adds "visible" to every .reveal element as it scrolls into view.
export function useReveal() {
  useEffect(() => {
    const items = [...document.querySelectorAll(".reveal")];
    const still = typeof window.matchMedia === "function" && window.matchMedia("(prefers-reduced-motion: reduce)").matches;
    if (typeof IntersectionObserver !== "function" || still) {
      items.forEach((el) => el.classList.add("visible"));
      return undefined;
    }
    const observer = new IntersectionObserver((entries) => {
      for (const e of entries) if (e.isIntersecting) {
        e.target.classList.add("visible");
        observer.unobserve(e.target);
      }
    }, { threshold: 0.15 });
    items.forEach((el) => observer.observe(el));
    return () => observer.disconnect();
  }, []);
}
`;

const SITE_CSS = `${BASE_CSS}.hero { padding: 6rem 2rem; text-align: center; background: radial-gradient(circle at 30% 20%, #2b3566, #0f1117 65%); }
.hero h1 { font-size: clamp(2rem, 6vw, 3.5rem); margin: 0 0 1rem; }
.cta { display: inline-block; margin-top: 1rem; padding: 0.75rem 1.5rem; border-radius: 999px; background: #6366f1; color: white; text-decoration: none; border: 0; }
.section { max-width: 960px; margin: 0 auto; padding: 3rem 1.5rem; border-bottom: 1px solid #23283a; }
.cards { display: grid; grid-template-columns: repeat(auto-fit, minmax(220px, 1fr)); gap: 1rem; }
.card { background: #161a26; border: 1px solid #262b3d; border-radius: 12px; padding: 1.25rem; }
.reveal { opacity: 0; transform: translateY(24px); transition: opacity 0.6s ease, transform 0.6s ease; }
.reveal.visible { opacity: 1; transform: none; }
@media (prefers-reduced-motion: reduce) { .reveal { opacity: 1; transform: none; transition: none; } }
footer { text-align: center; padding: 2rem; color: #8b90a0; }
form.contact { display: grid; gap: 0.75rem; max-width: 480px; }
.error { color: #f87171; }
`;

export function staticSite(title: string, sections: readonly string[]): Record<string, string> {
  const list = js(sections as string[]);
  return {
    "src/reveal.js": REVEAL,
    "src/App.jsx": `import { useReveal } from "./reveal.js";

const SECTIONS = ${list};

export default function App() {
  useReveal();
  return (
    <div className="site">
      <header className="hero">
        <h1>${esc(title)}</h1>
        <p>Made with care, built to load fast on every screen.</p>
        <a className="cta" href="#contact">Get in touch</a>
      </header>
      <main>
        {SECTIONS.map((name) => (
          <section key={name} className="section reveal" aria-label={name}>
            <h2>{name}</h2>
            <p>Describe {name.toLowerCase()} here.</p>
          </section>
        ))}
        <section id="contact" className="section reveal" aria-label="Contact">
          <h2>Contact</h2>
          <p>hello@example.com</p>
        </section>
      </main>
      <footer>© {new Date().getFullYear()} ${esc(title)}</footer>
    </div>
  );
}
`,
    "src/index.css": SITE_CSS,
    "src/App.test.jsx": `import { render, screen } from "@testing-library/react";
import App from "./App.jsx";

describe("the site", () => {
  it("has its title, every section and a contact, all visible without scrolling support", () => {
    const { container } = render(<App />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(${js(title)});
    for (const name of ${list}) expect(screen.getByRole("region", { name })).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Contact" })).toBeInTheDocument();
    for (const el of container.querySelectorAll(".reveal")) expect(el).toHaveClass("visible");
  });
});
`,
  };
}

export function businessSite(title: string): Record<string, string> {
  return {
    "src/reveal.js": REVEAL,
    "src/ContactForm.jsx": `import { useState } from "react";

const EMAIL = /^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$/;

export function validate({ name, email, message }) {
  const errors = {};
  if (!name.trim()) errors.name = "Please enter your name.";
  if (!EMAIL.test(email.trim())) errors.email = "Please enter a valid email address.";
  if (message.trim().length < 10) errors.message = "Please write at least 10 characters.";
  return errors;
}

export default function ContactForm() {
  const [form, setForm] = useState({ name: "", email: "", message: "" });
  const [errors, setErrors] = useState({});
  const [sent, setSent] = useState("");
  const field = (key) => ({ value: form[key], onChange: (e) => setForm({ ...form, [key]: e.target.value }) });
  const submit = (e) => {
    e.preventDefault();
    const found = validate(form);
    setErrors(found);
    if (Object.keys(found).length) return;
    setSent(form.name.trim());
    setForm({ name: "", email: "", message: "" });
  };
  if (sent) return <p role="status">Thanks, {sent}! We will get back to you within one working day.</p>;
  return (
    <form className="contact" onSubmit={submit} noValidate>
      <label>Name <input aria-label="Name" {...field("name")} /></label>
      {errors.name && <span className="error">{errors.name}</span>}
      <label>Email <input aria-label="Email" type="email" {...field("email")} /></label>
      {errors.email && <span className="error">{errors.email}</span>}
      <label>Message <textarea aria-label="Message" rows={4} {...field("message")} /></label>
      {errors.message && <span className="error">{errors.message}</span>}
      <button type="submit" className="cta">Send message</button>
    </form>
  );
}
`,
    "src/App.jsx": `import ContactForm from "./ContactForm.jsx";
import { useReveal } from "./reveal.js";

const SERVICES = [
  { name: "Consulting", text: "A clear plan for your next step, in plain words." },
  { name: "Delivery", text: "A small team that ships on time and keeps you informed." },
  { name: "Support", text: "Help when you need it, from people who know your setup." },
];
const TESTIMONIALS = [
  { quote: "They understood what we needed in the first meeting.", who: "Priya, operations lead" },
  { quote: "On time, on budget, and a pleasure to work with.", who: "Daniel, founder" },
];

export default function App() {
  useReveal();
  return (
    <div className="site">
      <header className="hero">
        <h1>${esc(title)}</h1>
        <p>Reliable work for growing businesses.</p>
        <a className="cta" href="#contact">Book a call</a>
      </header>
      <main>
        <section className="section reveal" aria-label="Services">
          <h2>Services</h2>
          <div className="cards">
            {SERVICES.map((s) => (
              <article key={s.name} className="card"><h3>{s.name}</h3><p>{s.text}</p></article>
            ))}
          </div>
        </section>
        <section className="section reveal" aria-label="Testimonials">
          <h2>What clients say</h2>
          {TESTIMONIALS.map((t) => (
            <blockquote key={t.who}><p>“{t.quote}”</p><cite>{t.who}</cite></blockquote>
          ))}
        </section>
        <section id="contact" className="section reveal" aria-label="Contact">
          <h2>Contact</h2>
          <ContactForm />
        </section>
      </main>
      <footer>© {new Date().getFullYear()} ${esc(title)}</footer>
    </div>
  );
}
`,
    "src/index.css": SITE_CSS,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { validate } from "./ContactForm.jsx";

describe("the business site", () => {
  it("lists services and testimonials", () => {
    render(<App />);
    expect(screen.getByRole("heading", { level: 1 })).toHaveTextContent(${js(title)});
    expect(screen.getByRole("region", { name: "Services" })).toHaveTextContent("Consulting");
    expect(screen.getByRole("region", { name: "Testimonials" })).toHaveTextContent("On time");
  });

  it.each([
    [{ name: "", email: "a@b.co", message: "long enough text" }, ["name"]],
    [{ name: "Ann", email: "not-mail", message: "long enough text" }, ["email"]],
    [{ name: "Ann", email: "a@b.co", message: "short" }, ["message"]],
    [{ name: "Ann", email: "a@b.co", message: "long enough text" }, []],
  ])("validates %o", (form, keys) => {
    expect(Object.keys(validate(form))).toEqual(keys);
  });

  it("thanks the sender once the form is valid", () => {
    render(<App />);
    fireEvent.click(screen.getByText("Send message"));
    expect(screen.getByText("Please enter your name.")).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText("Name"), { target: { value: "Ann" } });
    fireEvent.change(screen.getByLabelText("Email"), { target: { value: "ann@example.com" } });
    fireEvent.change(screen.getByLabelText("Message"), { target: { value: "Please call me back." } });
    fireEvent.click(screen.getByText("Send message"));
    expect(screen.getByRole("status")).toHaveTextContent("Thanks, Ann!");
  });
});
`,
  };
}

export function landingPage(title: string): Record<string, string> {
  return {
    "src/reveal.js": REVEAL,
    "src/App.jsx": `import { useState } from "react";
import { useReveal } from "./reveal.js";

const FEATURES = [
  { name: "Fast set-up", text: "Up and running in minutes, not days." },
  { name: "Works everywhere", text: "Phone, tablet and desktop, online or off." },
  { name: "Private by default", text: "Your data stays yours." },
];
export const PLANS = [
  { name: "Starter", monthly: 0, features: ["1 project", "Community help"] },
  { name: "Pro", monthly: 12, features: ["Unlimited projects", "Priority help"] },
  { name: "Team", monthly: 29, features: ["Everything in Pro", "Shared workspaces"] },
];
const FAQ = [
  { q: "Can I cancel at any time?", a: "Yes. Your plan stays active until the end of the period." },
  { q: "Is there a free trial?", a: "The Starter plan is free for as long as you like." },
];

// Yearly billing is two months free.
export const price = (monthly, yearly) => (monthly === 0 ? "Free" : yearly ? "$" + monthly * 10 + "/year" : "$" + monthly + "/month");

export default function App() {
  const [yearly, setYearly] = useState(false);
  useReveal();
  return (
    <div className="site">
      <header className="hero">
        <h1>${esc(title)}</h1>
        <p>Everything you need to launch, in one place.</p>
        <a className="cta" href="#pricing">Start free</a>
      </header>
      <main>
        <section className="section reveal" aria-label="Features">
          <h2>Features</h2>
          <div className="cards">
            {FEATURES.map((f) => (
              <article key={f.name} className="card"><h3>{f.name}</h3><p>{f.text}</p></article>
            ))}
          </div>
        </section>
        <section id="pricing" className="section reveal" aria-label="Pricing">
          <h2>Pricing</h2>
          <label><input type="checkbox" checked={yearly} onChange={(e) => setYearly(e.target.checked)} /> Bill yearly (two months free)</label>
          <div className="cards">
            {PLANS.map((p) => (
              <article key={p.name} className="card" aria-label={p.name + " plan"}>
                <h3>{p.name}</h3>
                <p className="price">{price(p.monthly, yearly)}</p>
                <ul>{p.features.map((f) => <li key={f}>{f}</li>)}</ul>
              </article>
            ))}
          </div>
        </section>
        <section className="section reveal" aria-label="Questions">
          <h2>Questions</h2>
          {FAQ.map((f) => (
            <details key={f.q}><summary>{f.q}</summary><p>{f.a}</p></details>
          ))}
        </section>
        <section className="section reveal" aria-label="Get started">
          <h2>Ready when you are</h2>
          <a className="cta" href="#pricing">Choose a plan</a>
        </section>
      </main>
      <footer>© {new Date().getFullYear()} ${esc(title)}</footer>
    </div>
  );
}
`,
    "src/index.css": `${SITE_CSS}.price { font-size: 1.6rem; font-weight: 700; }
details { background: #161a26; border-radius: 8px; padding: 0.75rem 1rem; margin: 0.5rem 0; }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen, within } from "@testing-library/react";
import App, { price } from "./App.jsx";

describe("the landing page", () => {
  it.each([
    [0, false, "Free"],
    [12, false, "$12/month"],
    [12, true, "$120/year"],
  ])("prices %s (yearly %s) as %s", (monthly, yearly, text) => {
    expect(price(monthly, yearly)).toBe(text);
  });

  it("switches the plans to yearly prices", () => {
    render(<App />);
    const pro = screen.getByRole("article", { name: "Pro plan" });
    expect(within(pro).getByText("$12/month")).toBeInTheDocument();
    fireEvent.click(screen.getByLabelText(/Bill yearly/));
    expect(within(pro).getByText("$120/year")).toBeInTheDocument();
    expect(screen.getByRole("region", { name: "Questions" })).toHaveTextContent("Can I cancel at any time?");
  });
});
`,
  };
}
