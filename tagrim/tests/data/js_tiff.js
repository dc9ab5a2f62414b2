// Decodes TIFF files with the npm package "tiff" (an ES module, loaded by
// its resolved path so that NODE_PATH finds it). Argument and output as for
// js_utif.js.
'use strict';
const fs = require('fs');
const { pathToFileURL } = require('url');

function u32(v) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(v >>> 0, 0);
  return b;
}

async function main() {
  const tiff = await import(pathToFileURL(require.resolve('tiff')).href);
  for (const line of fs.readFileSync(process.argv[2], 'utf8').split('\n')) {
    if (!line) continue;
    const [input, output] = line.split('\t');
    try {
      const ifd = tiff.decode(fs.readFileSync(input))[0];
      const data = ifd.data;
      let bytes;
      if (data instanceof Uint8Array) {
        bytes = Buffer.from(data.buffer, data.byteOffset, data.length);
      } else if (data instanceof Uint16Array) {
        bytes = Buffer.alloc(data.length * 2);
        for (let i = 0; i < data.length; ++i) bytes.writeUInt16LE(data[i], 2 * i);
      } else {
        throw new Error('unexpected sample array ' + Object.prototype.toString.call(data));
      }
      fs.writeFileSync(output, Buffer.concat([Buffer.from('JSRD'), u32(ifd.width), u32(ifd.height),
                                              u32(ifd.bitsPerSample), u32(ifd.samplesPerPixel), bytes]));
    } catch (e) {
      fs.writeFileSync(output, 'ERR:' + (e && e.stack ? e.stack : String(e)));
    }
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
