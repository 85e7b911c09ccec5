// What every area's code sees: the HTTP, database and common layers, by their short names.
#pragma once

#include "common/crypto.h"
#include "common/json.h"
#include "common/text.h"
#include "common/time.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "http/access.h"
#include "http/context.h"
#include "http/errors.h"
#include "http/reply.h"
#include "http/router.h"

namespace ilvara::server::areas {

using namespace ilvara::server::common;
using db::Conn;
using db::ReadTx;
using db::Stmt;
using db::WriteTx;
using http::Access;
using http::ApiError;
using http::Caller;
using http::Ctx;
using http::Reply;
using http::Router;
using http::created;
using http::fail;
using http::invalid;
using http::json_text;
using http::ok;

}  // namespace ilvara::server::areas
