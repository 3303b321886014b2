// The Hub's screens as a user meets them, read and driven by their roles and
// accessible names (labels, button texts) through WebDriver: the sign-in form,
// the product list, the selected product's panel, the status line and alerts.
import { waitFor } from "./hub_driver.mjs";

const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";

// In the page: the accessible name of an element (its label, else its text).
const NAME_OF = `const nameOf = (e) => (e.getAttribute("aria-label") || e.innerText || e.value || "").trim().split("\\n")[0].trim();`;

export class LibraryScreen {
  constructor(hub) {
    this.hub = hub;
  }

  read(script, ...args) {
    return this.hub.execute(script, ...args);
  }

  /** The element (a WebDriver reference) with this role and accessible name; null when there is none. */
  async byRole(role, name) {
    const found = await this.read(
      `${NAME_OF}
      const implicit = { button: "button", textbox: "input" };
      const all = [...document.querySelectorAll(\`[role="\${arguments[0]}"]\${implicit[arguments[0]] ? ", " + implicit[arguments[0]] + ":not([role])" : ""}\`)];
      return all.find((e) => arguments[1] === null || nameOf(e) === arguments[1]) ?? null;`,
      role,
      name ?? null,
    );
    return found?.[ELEMENT] ?? null;
  }

  async click(role, name) {
    const id = await waitFor(`the ${role} "${name}"`, () => this.byRole(role, name));
    await this.hub.command("POST", `/element/${id}/click`, {});
  }

  /** The state a user sees of a button: shown, enabled. */
  button(name) {
    return this.read(
      `${NAME_OF}
      const b = [...document.querySelectorAll("button")].find((e) => nameOf(e) === arguments[0]);
      return b ? { shown: true, enabled: !b.disabled } : { shown: false, enabled: false };`,
      name,
    );
  }

  async typeInto(labelText, text) {
    const id = await this.read(
      `// The label's own words as written (its text may be shown in capitals).
      const label = [...document.querySelectorAll("label")].find((l) => l.textContent.trim() === arguments[0]);
      return label ? label.querySelector("input") : null;`,
      labelText,
    );
    if (!id?.[ELEMENT]) throw new Error(`no field labelled ${labelText}`);
    await this.hub.command("POST", `/element/${id[ELEMENT]}/clear`, {});
    await this.hub.command("POST", `/element/${id[ELEMENT]}/value`, { text });
  }

  /** Signs in with the password form and waits for the product list. */
  async signInWithPassword(email, password) {
    await waitFor("the sign-in form", () => this.byRole("button", "Sign In With Password"));
    await this.typeInto("Email", email);
    await this.typeInto("Password", password);
    await this.click("button", "Sign In With Password");
    await waitFor("the product list", async () => (await this.products()).length > 0, 30000);
  }

  /** The product list's options: name and the status text under it. */
  products() {
    return this.read(
      `const list = document.querySelector('[role="listbox"][aria-label="Products"]');
      return list ? [...list.querySelectorAll('[role="option"]')].map((o) => {
        const [name, status] = o.innerText.trim().split("\\n").map((t) => t.trim());
        return { name, status: status ?? "", selected: o.getAttribute("aria-selected") === "true" };
      }) : [];`,
    );
  }

  async selectProduct(name) {
    await this.click("option", name);
    await waitFor(`${name}'s panel`, async () => (await this.heading()) === name);
  }

  /** The selected product's heading. */
  heading() {
    return this.read(`const h = document.querySelector("#product-name"); return h ? h.innerText.trim() : null;`);
  }

  /** The status line (the top bar's status role). */
  statusLine() {
    return this.read(
      `const s = document.querySelector('.topbar [role="status"]'); return s ? s.innerText.trim() : null;`,
    );
  }

  /** Every alert's text on screen. */
  alerts() {
    return this.read(`return [...document.querySelectorAll('[role="alert"]')].map((e) => e.innerText.trim());`);
  }

  /** The download progress bar of a product: its values as announced; null when none is shown. */
  progressBar(productName) {
    return this.read(
      `const bar = document.querySelector('[role="progressbar"][aria-label="Download of ' + arguments[0] + '"]');
      if (!bar) return null;
      const number = (name) => bar.hasAttribute(name) ? Number(bar.getAttribute(name)) : null;
      return { now: number("aria-valuenow"), max: number("aria-valuemax"), text: bar.getAttribute("aria-valuetext") };`,
      productName,
    );
  }

  /** The text of the first element matching `selector`, or null. */
  textOf(selector) {
    return this.read(`const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null;`, selector);
  }

  async resizeWindow(width, height) {
    await this.hub.command("POST", "/window/rect", { width, height });
    await waitFor(`a ${width} px wide page`, () => this.read("return window.innerWidth === arguments[0];", width));
  }
}
