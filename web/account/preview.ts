// The built-in preview catalogue: sample products and releases shown when
// preview mode is allowed and the account service cannot be reached. Nothing
// here can be downloaded: the addresses and checksums are placeholders.

import type { ReleaseManifest } from "./records";
import type { PlatformId, Product, ProductRelease, ReleaseChannel } from "../bridge";

/** The access token of every preview session. */
export const PREVIEW_ACCESS_TOKEN = "zv-preview-session";

const PREVIEW_DOWNLOADS = "https://downloads.zelvanor.example/preview";

const PRODUCTS: Product[] = [
  {
    id: "ostrel",
    name: "Ostrel",
    type: "Audio Effect",
    tagline: "Tape-flavoured delay with a living feedback path",
    accent: "#d6a743",
    formats: ["VST3", "AU"],
    installTargets: [
      {
        platform: "macos-universal",
        bundleName: "Ostrel.vst3",
        formats: ["VST3", "AU"],
        macosVst3Path: "/Library/Audio/Plug-Ins/VST3/Ostrel.vst3",
        macosAuPath: "/Library/Audio/Plug-Ins/Components/Ostrel.component",
        installerKind: "pkg",
      },
      {
        platform: "windows-x64",
        bundleName: "Ostrel.vst3",
        formats: ["VST3"],
        windowsVst3Path: "C:\\Program Files\\Common Files\\VST3\\Ostrel.vst3",
        installerKind: "exe",
      },
    ],
  },
  {
    id: "quivet",
    name: "Quivet",
    type: "Analyzer",
    tagline: "Spectrum, phase and loudness at a glance",
    accent: "#4fa3c7",
    formats: ["VST3", "AU", "Standalone"],
    installTargets: [
      {
        platform: "macos-universal",
        bundleName: "Quivet.vst3",
        formats: ["VST3", "AU", "Standalone"],
        macosVst3Path: "/Library/Audio/Plug-Ins/VST3/Quivet.vst3",
        macosAuPath: "/Library/Audio/Plug-Ins/Components/Quivet.component",
        installerKind: "pkg",
      },
      {
        platform: "windows-x64",
        bundleName: "Quivet.vst3",
        formats: ["VST3", "Standalone"],
        windowsVst3Path: "C:\\Program Files\\Common Files\\VST3\\Quivet.vst3",
        installerKind: "exe",
      },
    ],
  },
  {
    id: "dunmere",
    name: "Dunmere",
    type: "Instrument",
    tagline: "Granular pad synthesizer for slow-moving textures",
    accent: "#8f6bd1",
    formats: ["VST3", "AU", "Standalone"],
    installTargets: [
      {
        platform: "macos-universal",
        bundleName: "Dunmere.vst3",
        formats: ["VST3", "AU", "Standalone"],
        macosVst3Path: "/Library/Audio/Plug-Ins/VST3/Dunmere.vst3",
        macosAuPath: "/Library/Audio/Plug-Ins/Components/Dunmere.component",
        installerKind: "pkg",
      },
      {
        platform: "windows-x64",
        bundleName: "Dunmere.vst3",
        formats: ["VST3", "Standalone"],
        windowsVst3Path: "C:\\Program Files\\Common Files\\VST3\\Dunmere.vst3",
        installerKind: "exe",
      },
    ],
  },
  {
    id: "halvern",
    name: "Halvern",
    type: "Audio Effect",
    tagline: "Transparent bus compressor with mid/side control",
    accent: "#c75a4f",
    formats: ["VST3", "AU"],
    installTargets: [
      {
        platform: "macos-universal",
        bundleName: "Halvern.vst3",
        formats: ["VST3", "AU"],
        macosVst3Path: "/Library/Audio/Plug-Ins/VST3/Halvern.vst3",
        macosAuPath: "/Library/Audio/Plug-Ins/Components/Halvern.component",
        installerKind: "pkg",
      },
      {
        platform: "windows-x64",
        bundleName: "Halvern.vst3",
        formats: ["VST3"],
        windowsVst3Path: "C:\\Program Files\\Common Files\\VST3\\Halvern.vst3",
        installerKind: "exe",
      },
    ],
  },
];
interface SampleRelease {
  productId: string;
  version: string;
  channel: ReleaseChannel;
  platform: PlatformId;
  sha256: string;
  sizeBytes: number;
  releaseDate: string;
  notes: string[];
}

const RELEASES: SampleRelease[] = [
  { productId: "ostrel", version: "1.0.13", channel: "stable", platform: "macos-universal", sha256: "bface4065f9b12cd75a7faa4c981084dd76d11fdc307a43ed659c3fd9c5f0a27", sizeBytes: 28077008, releaseDate: "2026-05-12", notes: ["Lower CPU use at high sample rates", "Smoother feedback when the time knob moves"] },
  { productId: "ostrel", version: "1.0.13", channel: "stable", platform: "windows-x64", sha256: "2c9fdc6f426e19f21506bcb861ec8c32239d811f868d3a5f1ff23ebc5e16f126", sizeBytes: 24117248, releaseDate: "2026-05-12", notes: ["Lower CPU use at high sample rates", "Smoother feedback when the time knob moves"] },
  { productId: "ostrel", version: "1.1.0", channel: "beta", platform: "macos-universal", sha256: "866086d6de7078f0481667de5f4e872308046f6958dc058c58c594f30097ff01", sizeBytes: 28311552, releaseDate: "2026-06-02", notes: ["New ping-pong mode"] },
  { productId: "quivet", version: "2.3.1", channel: "stable", platform: "macos-universal", sha256: "b3a4120776559671271dbcb67a7a423311940600e906057db668445ddda56848", sizeBytes: 41943040, releaseDate: "2026-05-12", notes: ["Loudness meter follows the latest broadcast targets"] },
  { productId: "quivet", version: "2.3.1", channel: "stable", platform: "windows-x64", sha256: "ab3d5649b13a6001434d49a97cf913a36722dd444d76d6aff1c951e9f7494e2a", sizeBytes: 38797312, releaseDate: "2026-05-12", notes: ["Loudness meter follows the latest broadcast targets"] },
  { productId: "dunmere", version: "1.2.0", channel: "stable", platform: "macos-universal", sha256: "cb14121579941b1a46895ad32e3302f1cf16e9b25aabfd94297dd61cb8d764b0", sizeBytes: 152043520, releaseDate: "2026-04-20", notes: ["Forty new factory pads"] },
  { productId: "halvern", version: "3.0.4", channel: "stable", platform: "windows-x64", sha256: "6b54066f13257421493a76f9d9467e97ee8eea963a4c4431ca3281bea07b0c0e", sizeBytes: 19922944, releaseDate: "2026-03-30", notes: ["Sidechain filter up to 500 Hz"] },
];

function sizeLabel(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function releaseRecord(sample: SampleRelease): ProductRelease {
  const installerKind = sample.platform === "windows-x64" ? "exe" : "pkg";
  const name = `${sample.productId}-${sample.version}-${sample.platform}.${installerKind}`;
  return {
    ...sample,
    url: `${PREVIEW_DOWNLOADS}/${name}`,
    sizeLabel: sizeLabel(sample.sizeBytes),
    minOs: sample.platform === "windows-x64" ? "Windows 10" : "macOS 11",
    installerKind,
  };
}

/** A fresh copy each call, so a caller that changes it changes nothing here. */
export function previewManifest(): ReleaseManifest {
  return structuredClone({
    schemaVersion: 1,
    generatedAt: "2026-06-02T00:00:00.000Z",
    products: PRODUCTS,
    releases: RELEASES.map(releaseRecord),
  });
}

/** The products of the preview account, in catalogue order. */
export function previewProducts(): Product[] {
  return structuredClone(PRODUCTS);
}
