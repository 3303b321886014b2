import markup from "./assets/brand-mark.svg?raw";

/** The maker's mark, drawn in the current text colour; decoration beside the Hub's name. */
export function BrandMark() {
  return <span class="brand-logo" aria-hidden="true" dangerouslySetInnerHTML={{ __html: markup }} />;
}
