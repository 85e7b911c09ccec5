// KM duplicates: marking codes checked (codes.cpp), previewed as GS1 Data Matrix and printed through intents
// that are created once per scan and company, claimed once, and given one outcome (print.cpp, outcomes.cpp);
// the stored intent and the shared checks are in intents.cpp.
#include "areas/km/handlers.h"

namespace ilvara::server::km {

void register_routes(Router& r) {
  const Access member = Access::signed_in(), editors = http::editors();
  r.add("GET", "/km/access", member, km_access);
  r.add("GET", "/km/print-intents", member, km_intents);
  r.add("POST", "/km/preview", editors, km_preview);
  r.add("POST", "/km/sessions", editors, km_session);
  r.add("POST", "/km/print-intents", editors, km_create);
  r.add("POST", "/km/print-intents/{id}/claim", editors, km_claim);
  r.add("POST", "/km/print-intents/{id}/result", editors, km_result);
  r.add("POST", "/km/print-intents/{id}/reprint", editors, km_reprint);
  r.add("POST", "/km/print-intents/{id}/verify", editors, km_verify);
}

}  // namespace ilvara::server::km
