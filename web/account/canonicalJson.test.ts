import { readdirSync, readFileSync } from "node:fs";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { canonicalJson } from "./canonicalJson";

const fixtureFolder = fileURLToPath(new URL("../../testdata/canonical-json/", import.meta.url));
const fixtureNames = readdirSync(fixtureFolder)
  .filter((name) => name.endsWith(".json"))
  .map((name) => name.slice(0, -".json".length));

describe("canonicalJson against the fixtures shared with the account service", () => {
  it("has fixtures to check", () => {
    expect(fixtureNames).toEqual(expect.arrayContaining(["manifest", "numbers-exponents", "key-order"]));
  });

  it.each(fixtureNames)("%s", (name) => {
    const input = readFileSync(`${fixtureFolder}${name}.json`, "utf8");
    const expected = readFileSync(`${fixtureFolder}${name}.canonical`, "utf8");
    expect(canonicalJson(JSON.parse(input))).toBe(expected);
  });
});

describe("canonicalJson", () => {
  it.each([
    ["1e21", "1e+21"],
    ["1e20", "100000000000000000000"],
    ["1e-7", "1e-7"],
    ["0.000001", "0.000001"],
    ["-0", "0"],
    ["5e-324", "5e-324"],
    ["0.30000000000000004", "0.30000000000000004"],
    ["9007199254740993", "9007199254740992"],
    ["1.0", "1"],
    ["1E3", "1000"],
    ["-1.5e-7", "-1.5e-7"],
  ])("writes the number %s as %s", (text, expected) => {
    expect(canonicalJson(JSON.parse(text))).toBe(expected);
  });

  it.each([
    ['"\\ud800"', '"\\ud800"'],
    ['"a\\udfffb"', '"a\\udfffb"'],
    ['"\\udc00\\ud800"', '"\\udc00\\ud800"'],
    ['"\\ud83d\\ude00"', '"\u{1F600}"'],
    ['"\\u2028\\u2029\\u007f/"', '"\u2028\u2029\u007f/"'],
    ['"\\u0000\\u001F\\b\\f\\n\\r\\t\\"\\\\"', '"\\u0000\\u001f\\b\\f\\n\\r\\t\\"\\\\"'],
  ])("writes the string %s as %s", (text, expected) => {
    expect(canonicalJson(JSON.parse(text))).toBe(expected);
  });

  it("escapes lone surrogates in member names and sorts them by code unit", () => {
    const value = JSON.parse('{"\\udc00":1,"\\ud800":2,"\\ud83d\\ude00":3,"\\ue000":4}');
    expect(canonicalJson(value)).toBe('{"\\ud800":2,"\u{1F600}":3,"\\udc00":1,"\ue000":4}');
  });

  it("sorts members by UTF-16 code units, not by code points", () => {
    expect(canonicalJson({ "\ue000": 1, "\u{1F600}": 2 })).toBe('{"\u{1F600}":2,"\ue000":1}');
  });

  it("writes members in order and lists as they are, without white space", () => {
    expect(canonicalJson(JSON.parse('{ "b" : [ 1 , true , null ] , "a" : "x" }'))).toBe('{"a":"x","b":[1,true,null]}');
    expect(canonicalJson({ z: {}, y: [], x: [[], {}] })).toBe('{"x":[[],{}],"y":[],"z":{}}');
  });

  it.each([NaN, Infinity, -Infinity, undefined, () => 1, 10n])("refuses %s, which JSON cannot carry", (value) => {
    expect(() => canonicalJson(value)).toThrow();
  });
});
