// The canonical text of a parsed JSON value: the form over which release
// manifests are signed. Members are sorted by UTF-16 code units, numbers are
// written in the shortest form that reads back to the same double, and no white
// space is written. For documents without unpaired surrogates this is the JSON
// Canonicalization Scheme (RFC 8785); an unpaired surrogate is written as a
// \u escape with lower-case hexadecimal digits.

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [name: string]: JsonValue };

export function canonicalJson(value: unknown): string {
  if (value === null) return "null";
  switch (typeof value) {
    case "boolean":
      return value ? "true" : "false";
    case "number":
      return canonicalNumber(value);
    case "string":
      return canonicalString(value);
    case "object":
      if (Array.isArray(value)) return `[${value.map(canonicalJson).join(",")}]`;
      return canonicalObject(value as Record<string, unknown>);
    default:
      throw new TypeError(`a ${typeof value} value has no JSON form`);
  }
}

function canonicalObject(object: Record<string, unknown>): string {
  // The default sort compares UTF-16 code units, which is the order the
  // signature's canonical form prescribes (not code-point order).
  const names = Object.keys(object).sort();
  const entries = names.map((name) => `${canonicalString(name)}:${canonicalJson(object[name])}`);
  return `{${entries.join(",")}}`;
}

function canonicalNumber(value: number): string {
  if (!Number.isFinite(value)) throw new RangeError(`the number ${value} has no JSON form`);
  // Number::toString is the shortest round-trip form with the exponent rules of
  // the canonical form; negative zero prints as "0".
  return String(value);
}

// JSON.stringify writes strings exactly as the canonical form wants them: the
// short escapes for \b \f \n \r \t, \u00xx for the other control characters,
// \udxxx for unpaired surrogates, and everything else (the solidus, U+007F,
// U+2028, U+2029 and all other non-ASCII characters) as it is.
function canonicalString(value: string): string {
  return JSON.stringify(value);
}
