// The snake game, the first of the game starters.
import { BASE_CSS, esc } from "./shared";

export function snake(title: string): Record<string, string> {
  return {
    "src/game.js": `// The rules of the game, apart from the screen so they can be tested.
export const SIZE = 16;
export const DIRECTIONS = { ArrowUp: [0, -1], ArrowDown: [0, 1], ArrowLeft: [-1, 0], ArrowRight: [1, 0] };

export function newGame() {
  return { snake: [[8, 8], [7, 8], [6, 8]], dir: [1, 0], food: [12, 8], score: 0, over: false };
}

export function turn(state, key) {
  const next = DIRECTIONS[key];
  if (!next || state.over) return state;
  // No reversing into the body.
  if (next[0] === -state.dir[0] && next[1] === -state.dir[1]) return state;
  return { ...state, dir: next };
}

export function placeFood(snake, random = Math.random) {
  for (let tries = 0; tries < 500; tries++) {
    const cell = [Math.floor(random() * SIZE), Math.floor(random() * SIZE)];
    if (!snake.some(([x, y]) => x === cell[0] && y === cell[1])) return cell;
  }
  return [0, 0];
}

export function step(state, random = Math.random) {
  if (state.over) return state;
  const [hx, hy] = state.snake[0];
  const head = [hx + state.dir[0], hy + state.dir[1]];
  const outside = head[0] < 0 || head[1] < 0 || head[0] >= SIZE || head[1] >= SIZE;
  const bites = state.snake.some(([x, y]) => x === head[0] && y === head[1]);
  if (outside || bites) return { ...state, over: true };
  const eats = head[0] === state.food[0] && head[1] === state.food[1];
  const snake = [head, ...state.snake];
  if (!eats) snake.pop();
  return { ...state, snake, food: eats ? placeFood(snake, random) : state.food, score: state.score + (eats ? 1 : 0) };
}
`,
    "src/App.jsx": `import { useEffect, useState } from "react";
import { newGame, SIZE, step, turn } from "./game.js";

export default function App() {
  const [game, setGame] = useState(newGame);
  const [running, setRunning] = useState(false);

  useEffect(() => {
    const onKey = (e) => {
      if (e.key === " ") setRunning((r) => !r);
      else setGame((g) => turn(g, e.key));
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!running || game.over) return undefined;
    const timer = setInterval(() => setGame((g) => step(g)), 140);
    return () => clearInterval(timer);
  }, [running, game.over]);

  const cells = [];
  for (let y = 0; y < SIZE; y++) {
    for (let x = 0; x < SIZE; x++) {
      const body = game.snake.some(([sx, sy]) => sx === x && sy === y);
      const food = game.food[0] === x && game.food[1] === y;
      cells.push(<div key={x + "-" + y} className={body ? "cell snake" : food ? "cell food" : "cell"} />);
    }
  }

  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <p className="score">Score: {game.score}</p>
      <div className="board" role="grid" aria-label="Game board">{cells}</div>
      {game.over && <p className="over">Game over</p>}
      <div className="controls">
        <button onClick={() => setRunning((r) => !r)}>{running ? "Pause" : "Start"}</button>
        <button onClick={() => { setGame(newGame()); setRunning(false); }}>Restart</button>
      </div>
      <p className="hint">Arrow keys steer, space pauses.</p>
    </main>
  );
}
`,
    "src/index.css": `${BASE_CSS}.app { display: flex; flex-direction: column; align-items: center; gap: 0.75rem; padding: 2rem; }
.board { display: grid; grid-template-columns: repeat(16, 22px); gap: 2px; background: #1a1d27; padding: 6px; border-radius: 8px; }
.cell { width: 22px; height: 22px; border-radius: 4px; background: #232838; }
.cell.snake { background: #4ade80; }
.cell.food { background: #f87171; }
.over { color: #f87171; font-weight: 600; }
.controls { display: flex; gap: 0.5rem; }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { newGame, step, turn } from "./game.js";

describe("the game", () => {
  it("shows the board and a score of zero", () => {
    render(<App />);
    expect(screen.getByRole("grid", { name: "Game board" })).toBeInTheDocument();
    expect(screen.getByText("Score: 0")).toBeInTheDocument();
    fireEvent.click(screen.getByText("Start"));
    expect(screen.getByText("Pause")).toBeInTheDocument();
  });

  it("moves, eats and ends at the wall", () => {
    let g = { ...newGame(), food: [9, 8] };
    g = step(g, () => 0);
    expect(g.score).toBe(1);
    expect(g.snake).toHaveLength(4);
    expect(turn(g, "ArrowLeft").dir).toEqual([1, 0]);
    for (let i = 0; i < 20; i++) g = step(g, () => 0);
    expect(g.over).toBe(true);
  });
});
`,
  };
}

