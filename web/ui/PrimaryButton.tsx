import type { ComponentChildren } from "preact";

interface PrimaryButtonProps {
  type?: "button" | "submit";
  class?: string;
  disabled?: boolean;
  onClick?: () => void;
  children: ComponentChildren;
}

/** The gold button; its sheen is a layer of its own so the ring can sit in the border. */
export function PrimaryButton({ type = "button", class: extra, disabled, onClick, children }: PrimaryButtonProps) {
  return (
    <button
      type={type}
      class={extra ? `primary-button ${extra}` : "primary-button"}
      disabled={disabled}
      onClick={onClick}
    >
      <span class="button-sheen" aria-hidden="true" />
      {children}
    </button>
  );
}
