// Decodes TIFF files with utif. Argument: a list file whose lines are
// "input<TAB>output". Each output gets "JSRD", then width, height, bits per
// sample and samples per pixel (uint32 little-endian), then the decoded
// samples, 16-bit ones little-endian; or "ERR:" and a message.
'use strict';
const fs = require('fs');
const UTIF = require('utif');

function u32(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0, 0);
  return b;
}

for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line) continue;
  const [input, output] = line.split('\t');
  try {
    const file = fs.readFileSync(input);
    const buf = file.buffer.slice(file.byteOffset, file.byteOffset + file.length);
    const ifds = UTIF.decode(buf);
    if (!ifds.length) throw new Error('no image directory');
    const img = ifds[0];
    UTIF.decodeImage(buf, img, ifds);
    if (!img.data) throw new Error('no image data');
    const bits = img.t258 ? img.t258[0] : 1;
    const spp = img.t277 ? img.t277[0] : 1;
    fs.writeFileSync(output, Buffer.concat([Buffer.from('JSRD'), u32(img.width), u32(img.height), u32(bits),
                                            u32(spp), Buffer.from(img.data.buffer, img.data.byteOffset,
                                                                  img.data.length)]));
  } catch (e) {
    fs.writeFileSync(output, 'ERR:' + (e && e.stack ? e.stack : String(e)));
  }
}
