import { render } from "preact";
import { App } from "./App";
import "./assets/styles.css";

// Start from a plain function, not a top-level await: navigating away while an
// entry module still awaits can freeze the web process.
function start(): void {
  const root = document.getElementById("root");
  if (root) render(<App />, root);
}

start();
