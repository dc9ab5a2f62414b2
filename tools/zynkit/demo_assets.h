// The demo's pictures and sounds, built into zynkit from samples/demo/ so
// that the demo runs from any directory and from an installed tree.
#pragma once

#include <cstddef>

namespace zynkit {

struct DemoAsset {
  const char *name;  // file name in samples/demo/
  const unsigned char *data;
  size_t size;
};

// The built-in assets; `count` receives their number.
const DemoAsset *demo_assets(size_t *count);

// One asset by file name, or null when the build has none of that name.
const DemoAsset *find_demo_asset(const char *name);

}  // namespace zynkit
