import { createPublicKey, sign } from "node:crypto";
import { beforeAll, describe, expect, it } from "vitest";
import { decodeBase64 } from "./base64";
import {
  checkManifestTrust,
  decodePemPublicKey,
  enforceManifestSignature,
  isSignatureRequired,
  manifestPublicKeys,
  manifestSigningText,
  readBooleanSetting,
  verifyManifestSignature,
  type ManifestTrustSettings,
} from "./manifestTrust";
import type { ReleaseManifest } from "./records";
import { fixedBuildSettings, useBuildSettings } from "./settings";
import { makeTestKeyPair, signedManifest, type TestKeyPair } from "../testing/testManifestKeys";

// A manifest whose canonical text is hard to get right: numbers that switch to
// exponent form or lose precision, strings with separators, control characters
// and unpaired surrogates, and names whose UTF-16 order differs from their
// code-point order.
const STRESS_TEXT = `{
  "schemaVersion": 1,
  "generatedAt": "2026-05-12T09:30:00Z",
  "products": [{"name": "Ostrel", "id": "ostrel", "installTargets": []}],
  "releases": [
    {"productId": "ostrel", "version": "1.0.13", "channel": "stable", "platform": "macos-universal",
     "url": "https://downloads.zelvanor.example/o.pkg", "sha256": "ab", "installerKind": "pkg", "sizeBytes": 28077008},
    {"productId": "ostrel", "version": "1.1.0", "channel": "beta", "platform": "macos-universal",
     "url": "https://downloads.zelvanor.example/b.pkg", "sha256": "cd", "installerKind": "pkg", "sizeBytes": 1}
  ],
  "numbers": [1e21, 1e-7, -0, 5e-324, 0.30000000000000004, 1.0, 9007199254740993],
  "texts": ["line\\u2028separator", "\\u0001\\u001f\\t", "lone \\ud800 high", "lone \\udfff low", "\\u00e9\\ud83d\\ude00"],
  "keys": {"\\ue000": "private use", "\\ud83d\\ude00": "emoji", "a": 2, "Z": 1}
}`;

// The same document as the service writes it for signing, spelled out by hand.
const STRESS_CANONICAL =
  '{"generatedAt":"2026-05-12T09:30:00Z",' +
  '"keys":{"Z":1,"a":2,"\u{1F600}":"emoji","\ue000":"private use"},' +
  '"numbers":[1e+21,1e-7,0,5e-324,0.30000000000000004,1,9007199254740992],' +
  '"products":[{"id":"ostrel","installTargets":[],"name":"Ostrel"}],' +
  '"releases":[{"channel":"stable","installerKind":"pkg","platform":"macos-universal","productId":"ostrel",' +
  '"sha256":"ab","sizeBytes":28077008,"url":"https://downloads.zelvanor.example/o.pkg","version":"1.0.13"},' +
  '{"channel":"beta","installerKind":"pkg","platform":"macos-universal","productId":"ostrel",' +
  '"sha256":"cd","sizeBytes":1,"url":"https://downloads.zelvanor.example/b.pkg","version":"1.1.0"}],' +
  '"schemaVersion":1,' +
  '"texts":["line\u2028separator","\\u0001\\u001f\\t","lone \\ud800 high","lone \\udfff low","\u00e9\u{1F600}"]}';

type Document = Record<string, any>;

let trusted: TestKeyPair;
let other: TestKeyPair;
let signed: Document;

function keys(pem = trusted.publicKeyPem, keyId = "production") {
  return [{ keyId, pem }];
}

function reversedMembers(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(reversedMembers);
  if (typeof value !== "object" || value === null) return value;
  return Object.fromEntries(
    Object.entries(value)
      .reverse()
      .map(([name, member]) => [name, reversedMembers(member)]),
  );
}

beforeAll(() => {
  trusted = makeTestKeyPair();
  other = makeTestKeyPair();
  // Signed over the hand-written text, so the page must produce exactly that text.
  const value = sign("sha256", Buffer.from(STRESS_CANONICAL, "utf8"), trusted.privateKey).toString("base64");
  signed = {
    ...JSON.parse(STRESS_TEXT),
    signature: { algorithm: "RSASSA-PKCS1-v1_5-SHA256", keyId: "production", value },
  };
});

describe("manifestSigningText", () => {
  it("is the canonical text of everything but the top-level signature", () => {
    expect(manifestSigningText(signed)).toBe(STRESS_CANONICAL);
  });

  it("keeps a member named signature deeper in the document", () => {
    const nested = { schemaVersion: 1, products: [{ id: "x", signature: "kept" }], signature: { value: "dropped" } };
    expect(manifestSigningText(nested)).toBe('{"products":[{"id":"x","signature":"kept"}],"schemaVersion":1}');
  });
});

describe("verifyManifestSignature", () => {
  it("accepts the signed manifest, also with members reordered and white space changed", async () => {
    expect(await verifyManifestSignature(signed as ReleaseManifest, keys())).toBe(true);
    const reformatted = JSON.parse(JSON.stringify(reversedMembers(signed), null, "\t"));
    expect(Object.keys(reformatted)[0]).toBe("signature");
    expect(await verifyManifestSignature(reformatted, keys())).toBe(true);
  });

  const alterations: [string, (document: Document) => void][] = [
    ["a changed version", (d) => (d.releases[0].version = "1.0.14")],
    ["a changed number", (d) => (d.numbers[4] = 0.3)],
    ["a changed exponent", (d) => (d.numbers[0] = 1e22)],
    ["a changed lone surrogate", (d) => (d.texts[2] = "lone \udc00 high")],
    ["a changed separator", (d) => (d.texts[0] = "line\u2029separator")],
    ["swapped releases", (d) => d.releases.reverse()],
    ["swapped list items", (d) => ([d.numbers[0], d.numbers[1]] = [d.numbers[1], d.numbers[0]])],
    ["an added top-level member", (d) => (d.extra = null)],
    ["a removed member", (d) => delete d.generatedAt],
    ["an added nested member named signature", (d) => (d.products[0].signature = "x")],
    ["a key id in other letter case", (d) => (d.signature.keyId = "Production")],
    ["another algorithm", (d) => (d.signature.algorithm = "RSASSA-PKCS1-v1_5-SHA512")],
    ["a signature value that is not base64", (d) => (d.signature.value = "!!" + d.signature.value)],
    ["a shortened signature value", (d) => (d.signature.value = d.signature.value.slice(4))],
    ["no signature", (d) => delete d.signature],
  ];

  it.each(alterations)("refuses %s", async (_, alter) => {
    const document = structuredClone(signed);
    alter(document);
    expect(await verifyManifestSignature(document as ReleaseManifest, keys())).toBe(false);
  });

  it.each([
    ["another key", () => keys(other.publicKeyPem)],
    ["no key with the signature's id", () => keys(trusted.publicKeyPem, "staging")],
    ["a bare RSA key form", () => keys(trusted.publicKeyPem.replaceAll("PUBLIC KEY", "RSA PUBLIC KEY"))],
    ["a PEM that is not base64", () => keys(trusted.publicKeyPem.replace("MI", "M*"))],
    ["a PEM that is not a key", () => keys("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----")],
  ])("answers false, without raising, for %s", async (_, publicKeys) => {
    expect(await verifyManifestSignature(signed as ReleaseManifest, publicKeys())).toBe(false);
  });

  it("uses the first key whose id matches", async () => {
    const publicKeys = [
      { keyId: "staging", pem: other.publicKeyPem },
      { keyId: "production", pem: trusted.publicKeyPem },
      { keyId: "production", pem: other.publicKeyPem },
    ];
    expect(await verifyManifestSignature(signed as ReleaseManifest, publicKeys)).toBe(true);
    expect(await verifyManifestSignature(signed as ReleaseManifest, publicKeys.slice(2).concat(publicKeys[1]!))).toBe(false);
  });
});

describe("decodeBase64", () => {
  // The web platform's own decoder is the reference for what is tolerated.
  it.each([
    "", "Zg==", "Zg", "Zm8=", "Zm8", "Zm9v", "Zm9vYg", " Zm9v\nYmFy\r\n\t", "Zm9vYg==\n",
    "+/+/", "Zg=", "Zg===", "=Zg=", "Z", "Zm9vY", "Zm-v", "Zm_v", "Zm9v\u00a0", "Zm9v=Zm9v", "Zg=\u0020=",
  ])("decodes %j as atob does", (text) => {
    let expected: number[] | "fails";
    try {
      expected = [...atob(text)].map((char) => char.charCodeAt(0));
    } catch {
      expected = "fails";
    }
    let actual: number[] | "fails";
    try {
      actual = [...decodeBase64(text)];
    } catch {
      actual = "fails";
    }
    expect(actual).toEqual(expected);
  });
});

describe("decodePemPublicKey", () => {
  it("gives the key's SubjectPublicKeyInfo bytes", () => {
    const der = createPublicKey(trusted.publicKeyPem).export({ type: "spki", format: "der" });
    expect(Buffer.from(decodePemPublicKey(trusted.publicKeyPem))).toEqual(der);
  });

  it("fails on other PEM forms, whose markers are left behind", () => {
    expect(() => decodePemPublicKey(trusted.publicKeyPem.replaceAll("PUBLIC KEY", "RSA PUBLIC KEY"))).toThrow();
  });
});

describe("readBooleanSetting", () => {
  it.each([
    [true, true],
    [false, false],
    ["true", true],
    ["TRUE", true],
    ["True", true],
    [" true", false],
    ["true\n", false],
    ["1", false],
    ["yes", false],
    ["", false],
    [undefined, false],
  ] as const)("reads %j as %s", (value, expected) => {
    expect(readBooleanSetting(value)).toBe(expected);
  });
});

describe("isSignatureRequired", () => {
  it.each<[string, ManifestTrustSettings, boolean]>([
    ["a production build by default", { isProduction: true }, true],
    ["a development build by default", { isProduction: false }, false],
    ["a development build that requires it", { isProduction: false, requireSignedManifest: "True" }, true],
    ["a production build that turns it off", { isProduction: true, requireSignedManifest: "false" }, false],
    ["a requirement written with a leading space", { isProduction: true, requireSignedManifest: " true" }, false],
    ["a requirement written as yes", { isProduction: true, requireSignedManifest: "yes" }, false],
    [
      "unsigned manifests allowed in capitals",
      { isProduction: true, requireSignedManifest: "true", allowUnsignedRemoteManifest: "TRUE" },
      false,
    ],
    ["unsigned manifests allowed with 1", { isProduction: true, allowUnsignedRemoteManifest: "1" }, true],
  ])("%s", (_, settings, expected) => {
    expect(isSignatureRequired(settings)).toBe(expected);
  });
});

describe("manifestPublicKeys", () => {
  it("reads a key given on one line like the key with line breaks", () => {
    const oneLine = trusted.publicKeyPem.trim().replaceAll("\n", "\\n");
    expect(oneLine).not.toContain("\n");
    expect(manifestPublicKeys({ isProduction: true, publicKeyPem: oneLine })).toEqual([
      { keyId: "production", pem: trusted.publicKeyPem.trim() },
    ]);
  });

  it.each([
    [undefined, "production"],
    ["", "production"],
    ["  ", "production"],
    [" staging ", "staging"],
    ["Production", "Production"],
  ])("names the key %j as %j", (publicKeyId, expected) => {
    expect(manifestPublicKeys({ isProduction: true, publicKeyId, publicKeyPem: "pem" })).toEqual([
      { keyId: expected, pem: "pem" },
    ]);
  });

  it.each([undefined, "", " \n\t", "\\n\\n"])("has no key for %j", (publicKeyPem) => {
    expect(manifestPublicKeys({ isProduction: true, publicKeyPem })).toEqual([]);
  });
});

describe("checkManifestTrust", () => {
  const REQUIRED = "release manifest signature is required";
  const NO_KEY = "release manifest public verification key is required";
  const FAILED = "release manifest signature verification failed";

  function shipped(overrides: Partial<ManifestTrustSettings> = {}): ManifestTrustSettings {
    return {
      isProduction: true,
      requireSignedManifest: "true",
      allowUnsignedRemoteManifest: "false",
      publicKeyId: "production",
      publicKeyPem: trusted.publicKeyPem,
      ...overrides,
    };
  }

  function unsigned(): Document {
    const { signature: _, ...rest } = structuredClone(signed);
    return rest;
  }

  function broken(): Document {
    const document = structuredClone(signed);
    document.releases[0].sha256 = "00";
    return document;
  }

  const cases: [string, () => Document, "remote" | "local" | "preview", () => ManifestTrustSettings, string | null][] = [
    ["a signed remote manifest", () => signed, "remote", () => shipped(), null],
    ["an unsigned remote manifest", unsigned, "remote", () => shipped(), REQUIRED],
    ["a remote manifest whose signature is null", () => ({ ...signed, signature: null }), "remote", () => shipped(), REQUIRED],
    ["a remote manifest whose signature is empty", () => ({ ...signed, signature: {} }), "remote", () => shipped(), REQUIRED],
    ["a changed remote manifest", broken, "remote", () => shipped(), FAILED],
    ["a manifest signed by another key", () => signedManifest(unsigned(), other.privateKey), "remote", () => shipped(), FAILED],
    ["a signed manifest without a configured key", () => signed, "remote", () => shipped({ publicKeyPem: "" }), NO_KEY],
    ["an unsigned manifest without a configured key", unsigned, "remote", () => shipped({ publicKeyPem: undefined }), REQUIRED],
    ["a key id that differs in letter case", () => signed, "remote", () => shipped({ publicKeyId: "Production" }), FAILED],
    ["a key given on one line", () => signed, "remote", () => shipped({ publicKeyPem: trusted.publicKeyPem.replaceAll("\n", "\\n") }), null],
    ["unsigned while unsigned manifests are allowed", unsigned, "remote", () => shipped({ allowUnsignedRemoteManifest: "TRUE" }), null],
    ["a changed manifest while unsigned ones are allowed", broken, "remote", () => shipped({ allowUnsignedRemoteManifest: "True" }), null],
    ["unsigned with the requirement off", unsigned, "remote", () => shipped({ requireSignedManifest: " true" }), null],
    ["unsigned in a development build", unsigned, "remote", () => shipped({ requireSignedManifest: undefined, isProduction: false }), null],
    ["unsigned in a production build without the setting", unsigned, "remote", () => shipped({ requireSignedManifest: undefined }), REQUIRED],
    ["a changed local manifest", broken, "local", () => shipped(), null],
    ["an unsigned preview manifest", unsigned, "preview", () => shipped(), null],
  ];

  it.each(cases)("%s", async (_, document, source, settings, refusal) => {
    const check = checkManifestTrust(document() as ReleaseManifest, source, settings());
    if (refusal === null) {
      await expect(check).resolves.toBeUndefined();
    } else {
      await expect(check).rejects.toThrow(new Error(refusal));
      await check.catch((error: unknown) => expect((error as Error).message).toBe(refusal));
    }
  });

  it("reads the build's settings when none are given", async () => {
    const restore = useBuildSettings(
      fixedBuildSettings(
        { SOFTWARE_CENTER_MANIFEST_PUBLIC_KEY_PEM: other.publicKeyPem, SOFTWARE_CENTER_MANIFEST_KEY_ID: "next" },
        { isProduction: true },
      ),
    );
    try {
      await expect(checkManifestTrust(signed as ReleaseManifest, "remote")).rejects.toThrow(FAILED);
      const byOther = signedManifest(unsigned(), other.privateKey, "next");
      await expect(checkManifestTrust(byOther as ReleaseManifest, "remote")).resolves.toBeUndefined();
    } finally {
      restore();
    }
  });

  it("does not look at the signature when none is required", async () => {
    const garbage = { ...signed, signature: { algorithm: 5, keyId: null, value: "%%%" } };
    await expect(
      enforceManifestSignature(garbage as unknown as ReleaseManifest, { requireSignature: false, publicKeys: [] }),
    ).resolves.toBeUndefined();
  });
});
