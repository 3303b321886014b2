import type { Failure } from "../../account";
import { TriangleAlert } from "../glyphs";

/** A failure's title and message beside a warning glyph; `kind` is added to the classes. */
export function FailureNote({ failure, class: base, glyphSize }: { failure: Failure; class: string; glyphSize: number }) {
  return (
    <div class={`${base} ${failure.kind}`} role="alert">
      <TriangleAlert size={glyphSize} />
      <div>
        <strong class="failure-title">{failure.title}</strong>
        <p class="failure-message">{failure.message}</p>
      </div>
    </div>
  );
}
