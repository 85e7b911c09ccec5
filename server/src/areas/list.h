// The areas of the service, one line each. A new area is a folder areas/<name>/ whose routes.cpp defines
// `void <name>::register_routes(http::Router&)`, and one line here.
ILVARA_AREA(accounts)
ILVARA_AREA(orders)
ILVARA_AREA(issues)
ILVARA_AREA(team)
ILVARA_AREA(notifications)
ILVARA_AREA(km)
ILVARA_AREA(warehouse)
ILVARA_AREA(support)
ILVARA_AREA(analytics)
ILVARA_AREA(stores)
ILVARA_AREA(admin)
