import { render } from "preact";
import { App } from "./App";
import "./assets/styles.css";
import { applyTestSettings } from "./testSettings";

// Start from a plain function, not a top-level await: navigating away while an
// entry module still awaits can freeze the web process.
function start(): void {
  applyTestSettings();
  const root = document.getElementById("root");
  if (root) render(<App />, root);
}

start();
