import { useRef } from "preact/hooks";
import { rowSubtitle, statusGlyph, type LibraryRow, type StatusGlyph } from "../../account";
import { useController } from "../controller/context";
import { CircleCheck, Download, Package, ShieldCheck, TriangleAlert } from "../glyphs";

const STATUS_GLYPHS = {
  download: Download,
  "circle-check": CircleCheck,
  "shield-check": ShieldCheck,
  "triangle-alert": TriangleAlert,
  package: Package,
} satisfies Record<StatusGlyph, unknown>;

function StatusIcon({ row }: { row: LibraryRow }) {
  const { glyph, classes, size } = statusGlyph(row);
  const Glyph = STATUS_GLYPHS[glyph];
  return <Glyph size={size} class={classes} />;
}

/** Where each key moves the selection, from the selected index; undefined for other keys. */
function targetIndex(key: string, index: number, count: number): number | undefined {
  switch (key) {
    case "ArrowDown":
      return Math.min(count - 1, index + 1);
    case "ArrowUp":
      return Math.max(0, index - 1);
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return undefined;
  }
}

/**
 * The account's products, one option per row. The list is one stop in the Tab
 * order (the selected row); the arrow keys, Home and End move the selection.
 */
export function ProductList() {
  const controller = useController();
  const rows = controller.derived.rows.value;
  const selectedId = controller.derived.selectedRow.value?.product.id;
  const list = useRef<HTMLDivElement>(null);

  if (rows.length === 0) return <div class="product-list" />;

  const onKeyDown = (event: KeyboardEvent) => {
    const index = Math.max(0, rows.findIndex((row) => row.product.id === selectedId));
    const next = targetIndex(event.key, index, rows.length);
    if (next === undefined) return;
    event.preventDefault();
    controller.selectProduct(rows[next].product.id);
    (list.current?.children[next] as HTMLElement | undefined)?.focus();
  };

  return (
    <div class="product-list" role="listbox" aria-label="Products" ref={list} onKeyDown={onKeyDown}>
      {rows.map((row) => {
        const active = row.product.id === selectedId;
        return (
          <button
            key={row.product.id}
            type="button"
            role="option"
            aria-selected={active}
            tabIndex={active ? 0 : -1}
            class={active ? "product-item active" : "product-item"}
            onClick={() => controller.selectProduct(row.product.id)}
          >
            <span class="product-dot" style={{ background: row.product.accent }} />
            <span class="product-text">
              <span class="product-name">{row.product.name}</span>
              <span class="product-subtitle">{rowSubtitle(row)}</span>
            </span>
            <StatusIcon row={row} />
          </button>
        );
      })}
    </div>
  );
}
