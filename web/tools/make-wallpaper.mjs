// Draws the wallpaper of the product panel, liquid-glass ribbons of gold, teal
// and violet over a dark ground, on a canvas in headless chromium and saves it
// as ui/assets/liquid-glass-wallpaper.jpg. The picture is procedural: the same
// seed draws the same picture.
//   node tools/make-wallpaper.mjs [--seed N] [--out FILE]
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { chromium } from "playwright-core";

const here = dirname(fileURLToPath(import.meta.url));
const { values } = parseArgs({
  options: {
    seed: { type: "string", default: "1193" },
    out: { type: "string", default: join(here, "..", "ui", "assets", "liquid-glass-wallpaper.jpg") },
    chromium: { type: "string", default: process.env.HUB_CHROMIUM ?? "/usr/bin/chromium" },
  },
});

const WIDTH = 1920;
const HEIGHT = 1200;
const QUALITY = 0.86;

// Runs inside the page: everything it needs is in its arguments.
function draw({ width, height, seed, quality }) {
  let state = seed >>> 0;
  const random = () => {
    // mulberry32
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const between = (low, high) => low + (high - low) * random();

  const canvas = document.createElement("canvas");
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");

  // Ground: a deep blue-black, lighter towards the upper right.
  const ground = ctx.createLinearGradient(0, height, width, 0);
  ground.addColorStop(0, "#04060b");
  ground.addColorStop(0.55, "#0a1020");
  ground.addColorStop(1, "#141a2e");
  ctx.fillStyle = ground;
  ctx.fillRect(0, 0, width, height);

  // Soft glows far behind the glass.
  const glows = [
    ["#f3c45c", 0.62, 0.58, 0.34, 0.55],
    ["#3fbfae", 0.28, 0.3, 0.3, 0.35],
    ["#7a5ccf", 0.82, 0.22, 0.28, 0.4],
    ["#2b4f9e", 0.45, 0.9, 0.36, 0.45],
  ];
  ctx.globalCompositeOperation = "screen";
  for (const [colour, x, y, radius, alpha] of glows) {
    const cx = (x + between(-0.04, 0.04)) * width;
    const cy = (y + between(-0.04, 0.04)) * height;
    const r = radius * width;
    const glow = ctx.createRadialGradient(cx, cy, 0, cx, cy, r);
    glow.addColorStop(0, colour + Math.round(alpha * 255).toString(16).padStart(2, "0"));
    glow.addColorStop(1, colour + "00");
    ctx.fillStyle = glow;
    ctx.fillRect(0, 0, width, height);
  }

  // Ribbons: wide curved bands, each a gradient along its length, with a bright
  // rim on one edge and a dark one on the other, as light bends in thick glass.
  const palettes = [
    ["#ffe3a0", "#f3c45c", "#b8862e"],
    ["#b9fff1", "#72e7d3", "#2a8f86"],
    ["#e2d4ff", "#9b84e8", "#4b3a9c"],
    ["#fff4d6", "#f8d587", "#dbbe79"],
  ];
  const ribbon = (palette, band) => {
    const x0 = between(-0.2, 0.1) * width;
    const y0 = between(0.15, 0.95) * height;
    const x3 = between(0.9, 1.2) * width;
    const y3 = between(0.05, 0.85) * height;
    const c1 = [between(0.2, 0.45) * width, between(-0.2, 1.2) * height];
    const c2 = [between(0.55, 0.8) * width, between(-0.2, 1.2) * height];
    const path = () => {
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.bezierCurveTo(c1[0], c1[1], c2[0], c2[1], x3, y3);
    };
    const along = ctx.createLinearGradient(x0, y0, x3, y3);
    along.addColorStop(0, palette[2] + "00");
    along.addColorStop(0.3, palette[1] + "70");
    along.addColorStop(0.6, palette[0] + "80");
    along.addColorStop(1, palette[2] + "10");

    ctx.save();
    ctx.globalCompositeOperation = "screen";
    ctx.lineCap = "round";
    ctx.filter = `blur(${Math.round(band * 0.18)}px)`;
    ctx.strokeStyle = along;
    ctx.lineWidth = band;
    path();
    ctx.stroke();

    // The body of the glass: a narrower, brighter core.
    ctx.filter = `blur(${Math.round(band * 0.06)}px)`;
    ctx.globalAlpha = 0.32;
    ctx.lineWidth = band * 0.38;
    path();
    ctx.stroke();

    // Rims: thin light lines offset to either side of the band.
    ctx.filter = "blur(1.5px)";
    for (const [offset, colour, alpha] of [
      [-band * 0.3, "#ffffff", 0.22],
      [band * 0.34, palette[0], 0.12],
    ]) {
      ctx.save();
      ctx.translate(offset * 0.2, offset);
      ctx.globalAlpha = alpha;
      ctx.strokeStyle = colour;
      ctx.lineWidth = 2;
      path();
      ctx.stroke();
      ctx.restore();
    }
    ctx.restore();
  };
  for (let i = 0; i < 5; i += 1) ribbon(palettes[i % palettes.length], between(110, 260));

  // Round droplets of glass with a highlight at the top left.
  for (let i = 0; i < 6; i += 1) {
    const cx = between(0.15, 0.95) * width;
    const cy = between(0.1, 0.9) * height;
    const r = between(18, 70);
    const body = ctx.createRadialGradient(cx - r * 0.35, cy - r * 0.35, r * 0.1, cx, cy, r);
    body.addColorStop(0, "#ffffff70");
    body.addColorStop(0.35, "#ffe7b040");
    body.addColorStop(1, "#ffffff00");
    ctx.globalCompositeOperation = "screen";
    ctx.fillStyle = body;
    ctx.beginPath();
    ctx.arc(cx, cy, r, 0, Math.PI * 2);
    ctx.fill();
  }

  // Vignette towards the edges.
  ctx.globalCompositeOperation = "source-over";
  const vignette = ctx.createRadialGradient(width * 0.55, height * 0.5, height * 0.3, width * 0.55, height * 0.5, width * 0.75);
  vignette.addColorStop(0, "#00000000");
  vignette.addColorStop(1, "#000000c0");
  ctx.fillStyle = vignette;
  ctx.fillRect(0, 0, width, height);

  // Fine grain, so the gradients do not band after JPEG compression.
  const image = ctx.getImageData(0, 0, width, height);
  const pixels = image.data;
  for (let i = 0; i < pixels.length; i += 4) {
    const grain = (random() - 0.5) * 7;
    pixels[i] += grain;
    pixels[i + 1] += grain;
    pixels[i + 2] += grain;
  }
  ctx.putImageData(image, 0, 0);

  return canvas.toDataURL("image/jpeg", quality);
}

const browser = await chromium.launch({
  executablePath: values.chromium,
  args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
    "--disable-sync", "--no-first-run"],
});
try {
  const page = await browser.newPage();
  const dataUrl = await page.evaluate(draw, { width: WIDTH, height: HEIGHT, seed: Number(values.seed), quality: QUALITY });
  const bytes = Buffer.from(dataUrl.slice(dataUrl.indexOf(",") + 1), "base64");
  writeFileSync(values.out, bytes);
  console.log(`wrote ${values.out} (${WIDTH}x${HEIGHT}, ${bytes.length} bytes)`);
} finally {
  await browser.close();
}
