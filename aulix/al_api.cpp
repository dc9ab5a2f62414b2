/*
 * Keeps one process-wide override pointer that al() consults on each call.
 */
#include "aulix/al_api.h"

namespace aulix {
namespace {
const AlApi *g_override = nullptr;
}

const AlApi *al() { return g_override ? g_override : system_al(); }

void set_al(const AlApi *api) { g_override = api; }

}  // namespace aulix
