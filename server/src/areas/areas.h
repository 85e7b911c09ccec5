// Registration of every area's routes (the list is areas/list.h).
#pragma once

#include "http/router.h"

namespace ilvara::server::areas {

void register_all(http::Router& router);

}  // namespace ilvara::server::areas
