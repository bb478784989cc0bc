// The game starters besides snake: ludo, memory match and chess. Each keeps
// its rules in a plain module apart from the screen, so its tests check
// the rules directly and the screen through the testing library.
import { BASE_CSS, esc } from "./shared";

export function ludo(title: string): Record<string, string> {
  return {
    "src/ludo.js": `// Four players, four tokens each. A token's progress: -1 in the yard,
// 0..50 on the shared track, 51..55 in its home column, 56 home.
export const PLAYERS = ["Red", "Green", "Yellow", "Blue"];
export const TRACK = 52;
export const HOME = 56;
// Start squares and star squares: nobody is captured there.
export const SAFE = [0, 8, 13, 21, 26, 34, 39, 47];

export function newGame(count = 4) {
  const players = PLAYERS.slice(0, Math.max(2, Math.min(4, count)));
  return { players, tokens: players.map(() => [-1, -1, -1, -1]), turn: 0, dice: null, winner: null, message: players[0] + " to roll" };
}

export function square(player, progress) {
  return progress < 0 || progress > 50 ? null : (player * 13 + progress) % TRACK;
}

export function movableTokens(state) {
  if (state.dice === null || state.winner !== null) return [];
  return state.tokens[state.turn]
    .map((p, i) => (p === -1 ? (state.dice === 6 ? i : -1) : p + state.dice <= HOME && p !== HOME ? i : -1))
    .filter((i) => i >= 0);
}

const nextTurn = (state) => (state.turn + 1) % state.players.length;

export function rollDice(state, random = Math.random) {
  if (state.winner !== null || state.dice !== null) return state;
  const dice = 1 + Math.floor(random() * 6);
  const rolled = { ...state, dice };
  if (movableTokens(rolled).length) return { ...rolled, message: state.players[state.turn] + " rolled " + dice };
  // Nothing can move: the turn passes (a six still rolls again).
  const turn = dice === 6 ? state.turn : nextTurn(state);
  return { ...state, dice: null, turn, message: state.players[state.turn] + " rolled " + dice + " and cannot move" };
}

export function moveToken(state, index) {
  if (!movableTokens(state).includes(index)) return state;
  const player = state.turn;
  const tokens = state.tokens.map((t) => [...t]);
  const from = tokens[player][index];
  const to = from === -1 ? 0 : from + state.dice;
  tokens[player][index] = to;
  let captured = false;
  const at = square(player, to);
  if (at !== null && !SAFE.includes(at)) {
    tokens.forEach((other, q) => {
      if (q === player) return;
      other.forEach((p, j) => {
        if (square(q, p) === at) {
          other[j] = -1;
          captured = true;
        }
      });
    });
  }
  const won = tokens[player].every((p) => p === HOME);
  const again = !won && (state.dice === 6 || captured);
  const turn = won || again ? player : nextTurn(state);
  const message = won ? state.players[player] + " wins!" : captured ? state.players[player] + " captured a token and rolls again" : state.players[turn] + " to roll";
  return { ...state, tokens, dice: null, turn, winner: won ? player : null, message };
}
`,
    "src/App.jsx": `import { useState } from "react";
import { HOME, movableTokens, moveToken, newGame, rollDice } from "./ludo.js";

const place = (p) => (p === -1 ? "yard" : p === HOME ? "home" : p > 50 ? "home column " + (p - 50) : "square " + p);

export default function App() {
  const [game, setGame] = useState(() => newGame(4));
  const movable = movableTokens(game);
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <p className="status" role="status">{game.message}</p>
      <div className="dice" aria-label="Dice">{game.dice ?? "–"}</div>
      <div className="controls">
        <button onClick={() => setGame((g) => rollDice(g))} disabled={game.dice !== null || game.winner !== null}>Roll dice</button>
        <button onClick={() => setGame(newGame(4))}>New game</button>
      </div>
      <div className="players">
        {game.players.map((name, p) => (
          <section key={name} className={"player player-" + name.toLowerCase() + (p === game.turn ? " current" : "")} aria-label={name}>
            <h2>{name}</h2>
            <ol>
              {game.tokens[p].map((pos, i) => (
                <li key={i}>
                  <button disabled={p !== game.turn || !movable.includes(i)} onClick={() => setGame((g) => moveToken(g, i))}>
                    Token {i + 1}: {place(pos)}
                  </button>
                </li>
              ))}
            </ol>
          </section>
        ))}
      </div>
    </main>
  );
}
`,
    "src/index.css": `${BASE_CSS}.app { max-width: 900px; margin: 0 auto; padding: 2rem; text-align: center; }
.dice { font-size: 3rem; width: 4.5rem; height: 4.5rem; margin: 1rem auto; border-radius: 12px; background: #f5f5f5; color: #111; display: grid; place-items: center; }
.controls { display: flex; gap: 0.5rem; justify-content: center; }
.players { display: grid; grid-template-columns: repeat(auto-fit, minmax(190px, 1fr)); gap: 1rem; margin-top: 1.5rem; }
.player { border: 2px solid #2a2f3f; border-radius: 10px; padding: 0.5rem; }
.player.current { border-color: #facc15; }
.player ol { list-style: none; padding: 0; display: grid; gap: 0.4rem; }
.player-red h2 { color: #f87171; } .player-green h2 { color: #4ade80; } .player-yellow h2 { color: #facc15; } .player-blue h2 { color: #60a5fa; }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { HOME, moveToken, newGame, rollDice } from "./ludo.js";

const roll = (value) => () => (value - 1) / 6;

describe("ludo", () => {
  it("needs a six to leave the yard, and a six rolls again", () => {
    let g = rollDice(newGame(2), roll(3));
    expect(g.dice).toBeNull();
    expect(g.turn).toBe(1);
    g = rollDice(g, roll(6));
    g = moveToken(g, 0);
    expect(g.tokens[1][0]).toBe(0);
    expect(g.turn).toBe(1);
  });

  it("captures off the safe squares and wins with every token home", () => {
    let g = { ...newGame(2), tokens: [[10, -1, -1, -1], [-1, -1, -1, -1]], dice: 5, turn: 0 };
    // Red lands on square 15; green's token there goes back to its yard.
    g.tokens[1][0] = 2;
    g = moveToken(g, 0);
    expect(g.tokens[1][0]).toBe(-1);
    expect(g.turn).toBe(0);
    g = { ...g, tokens: [[HOME, HOME, HOME, HOME - 2], g.tokens[1]], dice: 2 };
    g = moveToken(g, 3);
    expect(g.winner).toBe(0);
    expect(g.message).toBe("Red wins!");
  });

  it("shows the players and rolls from the screen", () => {
    render(<App />);
    for (const name of ["Red", "Green", "Yellow", "Blue"]) expect(screen.getByRole("region", { name })).toBeInTheDocument();
    fireEvent.click(screen.getByText("Roll dice"));
    expect(screen.getByRole("status").textContent).toMatch(/rolled [1-6]/);
  });
});
`,
  };
}

export function memory(title: string): Record<string, string> {
  return {
    "src/memory.js": `export const SYMBOLS = ["🍎", "🍌", "🍇", "🍒", "🥝", "🍋", "🍑", "🍍"];

export function newDeck(random = Math.random) {
  const cards = [...SYMBOLS, ...SYMBOLS].map((symbol, i) => ({ id: i, symbol, matched: false }));
  for (let i = cards.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [cards[i], cards[j]] = [cards[j], cards[i]];
  }
  return { cards, open: [], moves: 0 };
}

// Turning a third card closes an unmatched pair first.
export function flip(state, id) {
  const card = state.cards.find((c) => c.id === id);
  if (!card || card.matched || (state.open.length < 2 && state.open.includes(id))) return state;
  let open = state.open.length === 2 ? [id] : [...state.open, id];
  let cards = state.cards;
  let moves = state.moves;
  if (open.length === 2) {
    moves += 1;
    const [a, b] = open.map((x) => cards.find((c) => c.id === x));
    if (a.symbol === b.symbol) {
      cards = cards.map((c) => (open.includes(c.id) ? { ...c, matched: true } : c));
      open = [];
    }
  }
  return { cards, open, moves };
}

export const hideOpen = (state) => ({ ...state, open: [] });
export const isWon = (state) => state.cards.every((c) => c.matched);
`,
    "src/App.jsx": `import { useEffect, useState } from "react";
import { flip, hideOpen, isWon, newDeck } from "./memory.js";

export default function App() {
  const [game, setGame] = useState(() => newDeck());
  useEffect(() => {
    if (game.open.length !== 2) return undefined;
    const timer = setTimeout(() => setGame((g) => (g.open.length === 2 ? hideOpen(g) : g)), 900);
    return () => clearTimeout(timer);
  }, [game.open]);
  const won = isWon(game);
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <p>Moves: {game.moves}</p>
      {won && <p className="won" role="status">You matched every pair in {game.moves} moves!</p>}
      <div className="grid" role="grid" aria-label="Cards">
        {game.cards.map((c) => {
          const shown = c.matched || game.open.includes(c.id);
          return (
            <button key={c.id} className={"card" + (shown ? " shown" : "") + (c.matched ? " matched" : "")} aria-label={shown ? c.symbol : "Hidden card"} onClick={() => setGame((g) => flip(g, c.id))}>
              {shown ? c.symbol : "?"}
            </button>
          );
        })}
      </div>
      <button onClick={() => setGame(newDeck())}>Restart</button>
    </main>
  );
}
`,
    "src/index.css": `${BASE_CSS}.app { display: flex; flex-direction: column; align-items: center; gap: 1rem; padding: 2rem; }
.grid { display: grid; grid-template-columns: repeat(4, 80px); gap: 10px; }
.card { width: 80px; height: 80px; font-size: 2rem; border-radius: 10px; }
.card.shown { background: #2b3350; }
.card.matched { background: #14532d; }
.won { color: #4ade80; font-weight: 600; }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { flip, isWon, newDeck } from "./memory.js";

describe("memory match", () => {
  it("matches pairs, counts moves and is won when all are matched", () => {
    let g = newDeck(() => 0);
    const pairOf = (card) => g.cards.find((c) => c.symbol === card.symbol && c.id !== card.id);
    const first = g.cards[0];
    const other = g.cards.find((c) => c.symbol !== first.symbol);
    g = flip(flip(g, first.id), other.id);
    expect(g.moves).toBe(1);
    expect(g.cards.some((c) => c.matched)).toBe(false);
    g = flip(g, first.id);
    expect(g.open).toEqual([first.id]);
    g = flip(g, pairOf(first).id);
    expect(g.cards.filter((c) => c.matched)).toHaveLength(2);
    for (const c of g.cards) if (!c.matched && !g.cards.find((x) => x.id === c.id).matched) g = flip(flip(g, c.id), pairOf(c).id);
    expect(isWon(g)).toBe(true);
  });

  it("shows sixteen hidden cards and turns one over", () => {
    render(<App />);
    expect(screen.getAllByLabelText("Hidden card")).toHaveLength(16);
    fireEvent.click(screen.getAllByLabelText("Hidden card")[0]);
    expect(screen.getAllByLabelText("Hidden card")).toHaveLength(15);
  });
});
`,
  };
}

export function chess(title: string): Record<string, string> {
  return {
    "src/chess.js": `// Moves by piece with path checks: sliding pieces stop at the first
// piece in their way, pawns capture only diagonally. Taking the king ends
// the game.
const BACK = ["R", "N", "B", "Q", "K", "B", "N", "R"];

export function newBoard() {
  const board = Array.from({ length: 8 }, () => Array(8).fill(null));
  for (let x = 0; x < 8; x++) {
    board[0][x] = "b" + BACK[x];
    board[1][x] = "bP";
    board[6][x] = "wP";
    board[7][x] = "w" + BACK[x];
  }
  return board;
}

export function newGame() {
  return { board: newBoard(), turn: "w", winner: null, captured: [] };
}

const inside = (x, y) => x >= 0 && y >= 0 && x < 8 && y < 8;

function pathClear(board, [fx, fy], [tx, ty]) {
  const dx = Math.sign(tx - fx);
  const dy = Math.sign(ty - fy);
  for (let x = fx + dx, y = fy + dy; x !== tx || y !== ty; x += dx, y += dy) if (board[y][x]) return false;
  return true;
}

export function isLegal(board, turn, from, to) {
  const [fx, fy] = from;
  const [tx, ty] = to;
  if (!inside(fx, fy) || !inside(tx, ty) || (fx === tx && fy === ty)) return false;
  const piece = board[fy][fx];
  if (!piece || piece[0] !== turn) return false;
  const target = board[ty][tx];
  if (target && target[0] === turn) return false;
  const dx = tx - fx;
  const dy = ty - fy;
  const ax = Math.abs(dx);
  const ay = Math.abs(dy);
  switch (piece[1]) {
    case "P": {
      const dir = turn === "w" ? -1 : 1;
      const start = turn === "w" ? 6 : 1;
      if (dx === 0 && !target) return dy === dir || (fy === start && dy === 2 * dir && !board[fy + dir][fx]);
      return ax === 1 && dy === dir && !!target;
    }
    case "N":
      return (ax === 1 && ay === 2) || (ax === 2 && ay === 1);
    case "K":
      return ax <= 1 && ay <= 1;
    case "R":
      return (dx === 0 || dy === 0) && pathClear(board, from, to);
    case "B":
      return ax === ay && pathClear(board, from, to);
    case "Q":
      return (dx === 0 || dy === 0 || ax === ay) && pathClear(board, from, to);
    default:
      return false;
  }
}

export function move(game, from, to) {
  if (game.winner || !isLegal(game.board, game.turn, from, to)) return game;
  const board = game.board.map((row) => [...row]);
  const [fx, fy] = from;
  const [tx, ty] = to;
  const taken = board[ty][tx];
  let piece = board[fy][fx];
  // A pawn reaching the last row becomes a queen.
  if (piece[1] === "P" && (ty === 0 || ty === 7)) piece = piece[0] + "Q";
  board[ty][tx] = piece;
  board[fy][fx] = null;
  const winner = taken && taken[1] === "K" ? game.turn : null;
  return { board, turn: game.turn === "w" ? "b" : "w", winner, captured: taken ? [...game.captured, taken] : game.captured };
}
`,
    "src/App.jsx": `import { useState } from "react";
import { isLegal, move, newGame } from "./chess.js";

const GLYPHS = { wK: "♔", wQ: "♕", wR: "♖", wB: "♗", wN: "♘", wP: "♙", bK: "♚", bQ: "♛", bR: "♜", bB: "♝", bN: "♞", bP: "♟" };
const NAMES = { K: "king", Q: "queen", R: "rook", B: "bishop", N: "knight", P: "pawn" };
const FILES = "abcdefgh";
const cellName = (x, y) => FILES[x] + (8 - y);

export default function App() {
  const [game, setGame] = useState(newGame);
  const [picked, setPicked] = useState(null);
  const click = (x, y) => {
    if (picked && isLegal(game.board, game.turn, picked, [x, y])) {
      setGame(move(game, picked, [x, y]));
      setPicked(null);
    } else if (game.board[y][x]?.[0] === game.turn) setPicked([x, y]);
    else setPicked(null);
  };
  return (
    <main className="app">
      <h1>${esc(title)}</h1>
      <p role="status">{game.winner ? (game.winner === "w" ? "White" : "Black") + " wins!" : (game.turn === "w" ? "White" : "Black") + " to move"}</p>
      <div className="board" role="grid" aria-label="Chess board">
        {game.board.map((row, y) =>
          row.map((p, x) => {
            const target = picked && isLegal(game.board, game.turn, picked, [x, y]);
            const label = cellName(x, y) + (p ? " " + (p[0] === "w" ? "white" : "black") + " " + NAMES[p[1]] : "");
            return (
              <button key={cellName(x, y)} aria-label={label} className={"square " + ((x + y) % 2 ? "dark" : "light") + (picked && picked[0] === x && picked[1] === y ? " picked" : "") + (target ? " target" : "")} onClick={() => click(x, y)}>
                {p ? GLYPHS[p] : ""}
              </button>
            );
          }),
        )}
      </div>
      <button onClick={() => { setGame(newGame()); setPicked(null); }}>New game</button>
    </main>
  );
}
`,
    "src/index.css": `${BASE_CSS}.app { display: flex; flex-direction: column; align-items: center; gap: 1rem; padding: 2rem; }
.board { display: grid; grid-template-columns: repeat(8, 56px); border: 3px solid #3a3f4b; }
.square { width: 56px; height: 56px; border: 0; border-radius: 0; padding: 0; font-size: 2.2rem; color: #111; }
.square.light { background: #eed9b6; } .square.dark { background: #b08763; }
.square.picked { outline: 3px solid #facc15; outline-offset: -3px; }
.square.target { box-shadow: inset 0 0 0 4px rgba(74, 222, 128, 0.7); }
`,
    "src/App.test.jsx": `import { fireEvent, render, screen } from "@testing-library/react";
import App from "./App.jsx";
import { isLegal, move, newGame } from "./chess.js";

describe("chess", () => {
  it("checks paths and turns", () => {
    const g = newGame();
    expect(isLegal(g.board, "w", [4, 6], [4, 4])).toBe(true);
    expect(isLegal(g.board, "w", [0, 7], [0, 5])).toBe(false);
    expect(isLegal(g.board, "w", [6, 7], [5, 5])).toBe(true);
    expect(isLegal(g.board, "b", [4, 6], [4, 5])).toBe(false);
    const after = move(g, [4, 6], [4, 4]);
    expect(after.turn).toBe("b");
    expect(move(after, [4, 4], [4, 3])).toBe(after);
  });

  it("pawns capture diagonally and taking the king wins", () => {
    let g = newGame();
    g = move(g, [4, 6], [4, 4]);
    g = move(g, [3, 1], [3, 3]);
    g = move(g, [4, 4], [3, 3]);
    expect(g.captured).toEqual(["bP"]);
    const board = Array.from({ length: 8 }, () => Array(8).fill(null));
    board[0][0] = "bK";
    board[7][0] = "wR";
    const won = move({ board, turn: "w", winner: null, captured: [] }, [0, 7], [0, 0]);
    expect(won.winner).toBe("w");
  });

  it("moves a pawn from the screen", () => {
    render(<App />);
    fireEvent.click(screen.getByLabelText("e2 white pawn"));
    fireEvent.click(screen.getByLabelText("e4"));
    expect(screen.getByLabelText("e4 white pawn")).toBeInTheDocument();
    expect(screen.getByRole("status")).toHaveTextContent("Black to move");
  });
});
`,
  };
}
