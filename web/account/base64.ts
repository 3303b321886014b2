// Standard base64 decoding with the tolerance of the web platform's decoder
// (atob): ASCII white space is ignored, the "=" padding may be left out, and
// anything else that is not of the standard alphabet is refused.

const ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const VALUES = new Map([...ALPHABET].map((char, index) => [char, index]));

export function decodeBase64(text: string): Uint8Array {
  let data = text.replace(/[\t\n\f\r ]/g, "");
  if (data.length % 4 === 0) data = data.replace(/={1,2}$/, "");
  if (data.length % 4 === 1) throw new Error("base64 text has an impossible length");

  const bytes = new Uint8Array(Math.floor((data.length * 3) / 4));
  let buffer = 0;
  let bits = 0;
  let length = 0;
  for (const char of data) {
    const value = VALUES.get(char);
    if (value === undefined) throw new Error("base64 text holds a character outside its alphabet");
    buffer = (buffer << 6) | value;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes[length++] = (buffer >> bits) & 0xff;
    }
  }
  return bytes;
}
