// Handlers of the team area (members, workload, audit trail); rows in routes.cpp.
#pragma once

#include <functional>

#include "areas/area.h"

namespace ilvara::server::team {

using namespace areas;

Reply members(Ctx&);
Reply members_removed(Ctx&);
Reply members_workload(Ctx&);
Reply member_create(Ctx&);
Reply member_delete(Ctx&);
Reply member_restore(Ctx&);
Reply audit(Ctx&);

// A journal entry as people read it (audit_words.cpp): the action's name and a line of details.
struct AuditWords {
  std::string action, details;
};
// The address of a member of the company by id ("" when there is none).
using EmailOf = std::function<std::string(const std::string&)>;
AuditWords audit_words(const std::string& code, const Json& details, const EmailOf& email_of);

}  // namespace ilvara::server::team
