import type { InstalledProduct, Product } from "./records";

// What the page shows for the machine when it runs in an ordinary browser:
// the first three products of the preview catalogue, one of each kind of state.
const SAMPLE_SCAN_RESULTS: readonly InstalledProduct[] = [
  {
    productId: "ostrel",
    installed: true,
    version: "1.0.9",
    path: "C:\\Program Files\\Common Files\\VST3\\Ostrel.vst3",
    format: "VST3",
    problems: [],
  },
  { productId: "quivet", installed: false, problems: [] },
  {
    productId: "dunmere",
    installed: true,
    version: "1.0.0",
    path: "C:\\Program Files\\Common Files\\VST3\\Dunmere.vst3",
    format: "VST3",
    problems: [],
  },
];

/**
 * One answer per product, in the order given: its sample result, or "not
 * installed" for a product without one. Answers are fresh copies, so a caller
 * that edits them cannot change later answers.
 */
export function sampleScanResults(products: readonly Pick<Product, "id">[]): InstalledProduct[] {
  return products.map((product) => {
    const sample = SAMPLE_SCAN_RESULTS.find((result) => result.productId === product.id);
    if (!sample) return { productId: product.id, installed: false, problems: [] };
    return { ...sample, problems: [...sample.problems] };
  });
}
