/*
 * Expands areas/list.h twice under different ILVARA_AREA macros: first to declare each area's
 * register_routes, then to call them in list order.
 */
#include "areas/areas.h"

#define ILVARA_AREA(name)                                 \
  namespace ilvara::server::name {                        \
  void register_routes(http::Router& router);             \
  }
#include "areas/list.h"
#undef ILVARA_AREA

namespace ilvara::server::areas {

void register_all(http::Router& router) {
#define ILVARA_AREA(name) name::register_routes(router);
#include "areas/list.h"
#undef ILVARA_AREA
}

}  // namespace ilvara::server::areas
