// Decodes JPEG-in-TIFF files with utif and geotiff, and plain JPEG files
// with jpeg-js. Arguments: the node_modules directory and a list file whose
// lines are "tiff IN OUT" (writes OUT.utif and OUT.geotiff) or "jpeg IN OUT".
// Each output is width, height and channels (uint32 little-endian), then
// the pixels as RGB; or "ERR:" and a message.
import fs from 'fs';
import path from 'path';
import { createRequire } from 'module';

const modules = process.argv[2];
const require = createRequire(import.meta.url);
const UTIF = require(path.join(modules, 'utif'));
const jpeg = require(path.join(modules, 'jpeg-js'));
const { fromArrayBuffer } = await import(path.join(modules, 'geotiff', 'dist-node', 'geotiff.js'));

function raw(w, h, rgb) {
  const head = Buffer.alloc(12);
  head.writeUInt32LE(w, 0);
  head.writeUInt32LE(h, 4);
  head.writeUInt32LE(3, 8);
  return Buffer.concat([head, Buffer.from(rgb.buffer, rgb.byteOffset, rgb.length)]);
}

function dropAlpha(rgba, n) {
  const out = new Uint8Array(n * 3);
  for (let i = 0; i < n; i++) for (let k = 0; k < 3; k++) out[i * 3 + k] = rgba[i * 4 + k];
  return out;
}

async function run(what, input, output) {
  const file = fs.readFileSync(input);
  const buf = file.buffer.slice(file.byteOffset, file.byteOffset + file.length);
  if (what === 'jpeg') {
    const img = jpeg.decode(file, { useTArray: true, formatAsRGBA: true });
    fs.writeFileSync(output, raw(img.width, img.height, dropAlpha(img.data, img.width * img.height)));
    return;
  }
  try {
    const ifds = UTIF.decode(buf);
    UTIF.decodeImage(buf, ifds[0]);
    const rgba = UTIF.toRGBA8(ifds[0]);
    fs.writeFileSync(output + '.utif', raw(ifds[0].width, ifds[0].height, dropAlpha(rgba, ifds[0].width * ifds[0].height)));
  } catch (e) {
    fs.writeFileSync(output + '.utif', 'ERR:' + (e && e.stack ? e.stack : String(e)));
  }
  try {
    const tiff = await fromArrayBuffer(buf);
    const img = await tiff.getImage();
    const rgb = await img.readRGB({ interleave: true });
    fs.writeFileSync(output + '.geotiff', raw(img.getWidth(), img.getHeight(), new Uint8Array(rgb)));
  } catch (e) {
    fs.writeFileSync(output + '.geotiff', 'ERR:' + (e && e.stack ? e.stack : String(e)));
  }
}

for (const line of fs.readFileSync(process.argv[3], 'utf8').split('\n')) {
  if (!line) continue;
  const [what, input, output] = line.split('\t');
  try {
    await run(what, input, output);
  } catch (e) {
    fs.writeFileSync(output, 'ERR:' + (e && e.stack ? e.stack : String(e)));
  }
}
