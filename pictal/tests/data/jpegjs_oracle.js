// Runs jpeg-js on the jobs listed in a manifest, one per line:
//   enc IN.raw OUT.jpg QUALITY   encode a raw image (header + pixels)
//   dec IN.jpg OUT.raw           decode a JPEG to a raw image
// Raw image: width, height, channels as 32-bit little-endian, then the
// pixels row by row (1, 3 or 4 bytes each). Decoded images are written as
// RGB (3 channels); the alpha jpeg-js adds is dropped.
// Usage: node jpegjs_oracle.js MODULE_DIR MANIFEST
'use strict';
const fs = require('fs');
const path = require('path');

const jpeg = require(path.join(process.argv[2], 'jpeg-js'));
const lines = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter((l) => l.trim());

function readRaw(file) {
  const b = fs.readFileSync(file);
  const w = b.readUInt32LE(0), h = b.readUInt32LE(4), ch = b.readUInt32LE(8);
  const rgba = Buffer.alloc(w * h * 4);
  for (let i = 0; i < w * h; i++) {
    for (let k = 0; k < 3; k++) rgba[i * 4 + k] = b[12 + i * ch + (ch === 1 ? 0 : k)];
    rgba[i * 4 + 3] = 255;
  }
  return { width: w, height: h, data: rgba };
}

function writeRaw(file, img) {
  const w = img.width, h = img.height;
  const out = Buffer.alloc(12 + w * h * 3);
  out.writeUInt32LE(w, 0);
  out.writeUInt32LE(h, 4);
  out.writeUInt32LE(3, 8);
  for (let i = 0; i < w * h; i++)
    for (let k = 0; k < 3; k++) out[12 + i * 3 + k] = img.data[i * 4 + k];
  fs.writeFileSync(file, out);
}

for (const line of lines) {
  const f = line.trim().split(/\s+/);
  if (f[0] === 'enc') {
    const enc = jpeg.encode(readRaw(f[1]), Number(f[3]));
    fs.writeFileSync(f[2], enc.data);
  } else if (f[0] === 'dec') {
    const img = jpeg.decode(fs.readFileSync(f[1]), { formatAsRGBA: true, useTArray: true });
    writeRaw(f[2], img);
  } else {
    throw new Error('bad job: ' + line);
  }
}
