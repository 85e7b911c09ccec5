// Analytics: one read-only summary of a company's work, counted over all its records (every role but worker).
#include "areas/analytics/summary.h"

namespace ilvara::server::analytics {

void register_routes(Router& r) {
  static const Access readers = Access::roles({http::Role::owner, http::Role::manager, http::Role::viewer},
                                              "Аналитика недоступна сотрудникам сборки.");
  r.add("GET", "/analytics/summary", readers, summary);
}

}  // namespace ilvara::server::analytics
