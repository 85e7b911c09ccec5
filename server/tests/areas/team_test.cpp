// Team over HTTP: members managed by the owner, removal and restoring.
#include <gtest/gtest.h>

#include <chrono>

#include "common/time.h"
#include "support.h"

namespace ilvara::server::test {
namespace {

// Follows one company's staff through adding, listing, removal and restoring, calling as owner,
// manager and worker to see where each role is stopped. It is a single long scenario whose order
// matters: the member counts and the journal positions checked at the end result from the steps
// before them.
class Team : public SharedServerTest<Team> {};

TEST_F(Team, OnlyTheOwnerManagesMembers) {
  Account owner = register_company(s());
  Account manager = add_member(s(), owner, "manager");
  Account worker = add_member(s(), owner, "worker");
  // A well-formed member, so the manager's 403 comes from the role and not from the body.
  Json member = {{"email", unique_email("new")}, {"password", "initial password"}, {"role", "worker"}};
  EXPECT_EQ(s().call("POST", "/members", member, manager.token).status, 403);
  // The owner role can't be handed out through this endpoint. A taken address is a conflict (409)
  // even when the requested role differs from the one its holder has.
  const std::pair<Json, int> bad[] = {
      {{{"email", "x"}, {"password", "initial password"}, {"role", "worker"}}, 400},
      {{{"email", unique_email("n")}, {"password", "short"}, {"role", "worker"}}, 400},
      {{{"email", unique_email("n")}, {"password", "initial password"}, {"role", "owner"}}, 400},
      {{{"email", worker.email}, {"password", "initial password"}, {"role", "viewer"}}, 409},
  };
  for (const auto& [body, status] : bad) EXPECT_EQ(s().call("POST", "/members", body, owner.token).status, status) << body;

  Reply list = s().call("GET", "/members", std::nullopt, manager.token);
  ASSERT_EQ(list.status, 200);
  // Owner, manager and worker: the refused creations above added nobody. The owner is listed
  // first.
  ASSERT_EQ(list.json.size(), 3u);
  EXPECT_EQ(list.json[0]["role"], "owner");
  // Who may take an order is the service's word, the same rule PATCH /orders/{id} applies: everyone but a viewer.
  Account viewer = add_member(s(), owner, "viewer");
  for (const auto& m : s().call("GET", "/members", std::nullopt, manager.token).json)
    EXPECT_EQ(m["assignable"], m["role"] != "viewer") << m.dump();
  EXPECT_EQ(s().call("GET", "/members", std::nullopt, worker.token).status, 403);
  EXPECT_EQ(s().call("GET", "/members/removed", std::nullopt, manager.token).status, 403);

  // A manager can't remove members, and the owner can't be removed even by their own request.
  EXPECT_EQ(s().call("DELETE", "/members/" + worker.user_id, std::nullopt, manager.token).status, 403);
  EXPECT_EQ(s().call("DELETE", "/members/" + owner.user_id, std::nullopt, owner.token).status, 403);
  ASSERT_EQ(s().call("DELETE", "/members/" + worker.user_id, std::nullopt, owner.token).status, 200);
  // Removal takes effect on tokens already issued, not just on the next login. With the right
  // password the login then answers 403 and its own error code.
  EXPECT_EQ(s().call("GET", "/me", std::nullopt, worker.token).status, 401);
  Reply blocked = s().call("POST", "/auth/login", Json{{"email", worker.email}, {"password", worker.password}});
  EXPECT_EQ(blocked.status, 403);
  EXPECT_EQ(blocked.error(), "account_disabled");
  Reply removed = s().call("GET", "/members/removed", std::nullopt, owner.token);
  ASSERT_EQ(removed.json.size(), 1u);
  EXPECT_EQ(removed.json[0]["id"], worker.user_id);
  // Four members with the viewer, less the removed worker, who now appears only in the removed
  // list.
  EXPECT_EQ(s().call("GET", "/members", std::nullopt, owner.token).json.size(), 3u);

  ASSERT_EQ(s().call("POST", "/members/" + worker.user_id + "/restore", std::nullopt, owner.token).status, 200);
  // The worker is active again, so a second restore finds no removed member and answers 404.
  EXPECT_EQ(s().call("POST", "/members/" + worker.user_id + "/restore", std::nullopt, owner.token).status, 404);
  // The old password and the worker role both survive removal and restoring.
  std::string back = login(s(), worker.email, worker.password);
  EXPECT_EQ(s().call("GET", "/me", std::nullopt, back).json["role"], "worker");
  EXPECT_EQ(s().call("GET", "/notifications/sync-failures", std::nullopt, manager.token).json, Json::array());
  EXPECT_EQ(s().call("GET", "/notifications/sync-failures", std::nullopt, back).status, 403);
  // The journal names the members by address, removed ones included.
  Json journal = s().call("GET", "/audit", std::nullopt, owner.token).json;
  // Newest first: the restore, the removal, then the adding of the viewer, with the company's
  // registration as the oldest entry. The refused deletions, the blocked login and the second
  // restore leave no entries in between, otherwise these indexes would shift.
  EXPECT_EQ(journal[0]["action"], "Сотрудник восстановлен");
  EXPECT_EQ(journal[0]["details"], worker.email);
  EXPECT_EQ(journal[1]["action"], "Доступ сотрудника закрыт");
  EXPECT_EQ(journal[2]["details"], viewer.email + ", роль «Наблюдатель»");
  EXPECT_EQ(journal.back()["action"], "Компания зарегистрирована");
}

}  // namespace
}  // namespace ilvara::server::test
