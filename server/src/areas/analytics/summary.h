/*
 * Declares the handler that routes.cpp registers for GET /analytics/summary.
 */
#pragma once

#include "areas/area.h"

namespace ilvara::server::analytics {

using namespace areas;

Reply summary(Ctx&);

}  // namespace ilvara::server::analytics
