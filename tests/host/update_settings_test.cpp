/*
 * Checks how plugin settings decide whether the updater runs. The tests start from a record that
 * meets the rules, change it, and ask updates_enabled for a yes or no; the build's own settings go
 * through read_update_settings and settings_qualify. The last test passes settings as text to
 * run_startup_hook with stub registrations, which shows the three results the hook can give:
 * updates on, updates off, or an error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "json/strict_json.h"
#include "update_settings.h"

namespace ilvara::host {
namespace {

using nlohmann::json;

// The registration stubs in this file ignore the settings they receive, so this text is never used
// there to verify anything.
constexpr char kKey[] = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk=";

// Settings that qualify; each case below changes one thing.
json qualifying() {
  // nlohmann turns a braced list into an object when its elements are pairs that begin with a
  // string, and into an array otherwise. So the inner braces after "windows" give an object, while
  // the single address after "endpoints" gives a list of one.
  return json{{"updater",
               {{"endpoints", {"https://updates.example.com/{{target}}/{{arch}}/{{current_version}}"}},
                {"pubkey", kKey},
                {"requireSignedVersion", true},
                {"allowDowngrades", false},
                {"dangerousInsecureTransportProtocol", false},
                {"dangerousAcceptInvalidCerts", false},
                {"dangerousAcceptInvalidHostnames", false},
                {"windows", {{"installMode", "passive"}}}}}};
}

// Each row is a name for the failure message, a change to make to a qualifying record, and the
// answer updates_enabled must then give. A new rule needs a row that breaks it and nothing else,
// or the row could pass because of a different rule.
TEST(update_settings, rules) {
  struct Case {
    const char* name;
    std::function<void(json&)> change;
    bool enabled;
  };
  // Returns a reference, so the changes reach the record of the running case and not a copy. On a
  // record without the member, operator[] would insert a null one.
  auto u = [](json& s) -> json& { return s["updater"]; };
  const Case cases[] = {
      {"all rules hold", [](json&) {}, true},
      {"relaxations absent count as false",
       [&](json& s) {
         // Dropping these together shows that none of them is required: the three dangerous
         // switches and allowDowngrades may be absent, and so may the whole "windows" record with
         // its install mode. Compare requireSignedVersion, whose absence turns updates off.
         for (const char* k : {"allowDowngrades", "dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                               "dangerousAcceptInvalidHostnames", "windows"}) {
           u(s).erase(k);
         }
       },
       true},
      {"several https endpoints", [&](json& s) { u(s)["endpoints"].push_back("https://mirror.example.net:8443/u"); }, true},
      {"upper-case scheme is still https", [&](json& s) { u(s)["endpoints"] = {"HTTPS://updates.example.com/"}; }, true},
      {"empty user name", [&](json& s) { u(s)["endpoints"] = {"https://@updates.example.com/"}; }, true},
      {"unknown members are ignored", [&](json& s) { u(s)["somethingNew"] = 1; }, true},
      // Each rule that fails.
      {"no updater member", [](json& s) { s.erase("updater"); }, false},
      {"updater is not a record", [&](json& s) { u(s) = "on"; }, false},
      {"pubkey empty", [&](json& s) { u(s)["pubkey"] = ""; }, false},
      {"pubkey only white space", [&](json& s) { u(s)["pubkey"] = " \t\n "; }, false},
      {"pubkey missing", [&](json& s) { u(s).erase("pubkey"); }, false},
      {"pubkey not text", [&](json& s) { u(s)["pubkey"] = 5; }, false},
      {"requireSignedVersion false", [&](json& s) { u(s)["requireSignedVersion"] = false; }, false},
      {"requireSignedVersion missing", [&](json& s) { u(s).erase("requireSignedVersion"); }, false},
      {"requireSignedVersion as text", [&](json& s) { u(s)["requireSignedVersion"] = "true"; }, false},
      {"allowDowngrades", [&](json& s) { u(s)["allowDowngrades"] = true; }, false},
      {"dangerousInsecureTransportProtocol", [&](json& s) { u(s)["dangerousInsecureTransportProtocol"] = true; }, false},
      {"dangerousAcceptInvalidCerts", [&](json& s) { u(s)["dangerousAcceptInvalidCerts"] = true; }, false},
      {"dangerousAcceptInvalidHostnames", [&](json& s) { u(s)["dangerousAcceptInvalidHostnames"] = true; }, false},
      {"no endpoints", [&](json& s) { u(s)["endpoints"] = json::array(); }, false},
      {"endpoints missing", [&](json& s) { u(s).erase("endpoints"); }, false},
      {"endpoints not a list", [&](json& s) { u(s)["endpoints"] = "https://updates.example.com/"; }, false},
      {"endpoint not text", [&](json& s) { u(s)["endpoints"] = {42}; }, false},
      {"http endpoint", [&](json& s) { u(s)["endpoints"] = {"http://updates.example.com/"}; }, false},
      {"second endpoint http", [&](json& s) { u(s)["endpoints"].push_back("http://mirror.example.net/"); }, false},
      {"wss endpoint", [&](json& s) { u(s)["endpoints"] = {"wss://updates.example.com/"}; }, false},
      {"user name", [&](json& s) { u(s)["endpoints"] = {"https://deploy@updates.example.com/"}; }, false},
      {"password only", [&](json& s) { u(s)["endpoints"] = {"https://:secret@updates.example.com/"}; }, false},
      {"user and password", [&](json& s) { u(s)["endpoints"] = {"https://a:b@updates.example.com/"}; }, false},
      {"empty password marker", [&](json& s) { u(s)["endpoints"] = {"https://a:@updates.example.com/"}; }, false},
      {"no host", [&](json& s) { u(s)["endpoints"] = {"https:///latest.json"}; }, false},
      {"not a URL", [&](json& s) { u(s)["endpoints"] = {"updates.example.com/latest.json"}; }, false},
      {"unknown install mode", [&](json& s) { u(s)["windows"]["installMode"] = "silent"; }, false},
      {"windows not a record", [&](json& s) { u(s)["windows"] = "passive"; }, false},
  };
  // A fresh record is built for each row, since many changes erase or overwrite members. Rows
  // therefore don't depend on their order.
  for (const auto& c : cases) {
    json settings = qualifying();
    c.change(settings);
    // The changed record is printed on failure, because the row holds a function and can't show
    // what it did.
    EXPECT_EQ(updates_enabled(settings), c.enabled) << c.name << ": " << settings.dump();
  }
}

// Reading and qualifying are separate steps: the settings below are well formed, so they are read,
// yet they don't qualify because the endpoint list is empty.
TEST(update_settings, this_build_reads_and_stays_disabled) {
  const auto plugins = json::parse(kBuildPluginSettings);
  const auto s = read_update_settings(plugins);
  // ASSERT and not EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(s.has_value());
  EXPECT_TRUE(s->endpoints.empty());
  EXPECT_TRUE(s->requireSignedVersion);
  EXPECT_EQ(s->installMode, "passive");
  // Base64 writes 4 characters for 3 bytes, so 152 characters are 38 groups and stand for 112 to
  // 114 bytes, depending on the padding.
  EXPECT_EQ(s->pubkey.size(), 152u);
  EXPECT_FALSE(settings_qualify(*s));
  // The key itself is of the right shape: a minisign public key file, base64-encoded.
  EXPECT_EQ(s->pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
}

TEST(startup_hook, outcomes) {
  // Both stubs count here and the count isn't reset between runs: it must still be 0 after the
  // first two runs and 1 after the first qualifying one.
  int registered = 0;
  const RegisterUpdater ok = [&](const UpdateSettings&) -> std::optional<std::string> {
    ++registered;
    return std::nullopt;
  };
  // Counts like the other stub but reports a failure: for a registration, nullopt means success
  // and a text is the reason it failed.
  const RegisterUpdater broken = [&](const UpdateSettings&) -> std::optional<std::string> {
    ++registered;
    return "no service";
  };

  // This build: disabled, nothing registered, the program starts.
  auto out = run_startup_hook(kBuildPluginSettings, ok);
  EXPECT_FALSE(out.updater_enabled);
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(registered, 0);

  // Relaxed settings only leave updates off.
  json relaxed = qualifying();
  relaxed["updater"]["allowDowngrades"] = true;
  // The failing stub is passed on purpose. If the hook called it despite the relaxed setting, both
  // the error and the count would show it.
  out = run_startup_hook(relaxed.dump(), broken);
  EXPECT_FALSE(out.updater_enabled);
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(registered, 0);

  // The hook takes text, so the record is dumped first and parsed again inside.
  out = run_startup_hook(qualifying().dump(), ok);
  EXPECT_TRUE(out.updater_enabled);
  EXPECT_FALSE(out.error.has_value());
  EXPECT_EQ(registered, 1);

  // Qualifying settings whose service cannot be registered stop the start.
  out = run_startup_hook(qualifying().dump(), broken);
  EXPECT_FALSE(out.updater_enabled);
  ASSERT_TRUE(out.error.has_value());
  // The reason from the registration has to appear somewhere in the hook's error; other words
  // around it are allowed.
  EXPECT_NE(out.error->find("no service"), std::string::npos);

  // The text breaks off after the colon, so it is not JSON. Settings that can't be parsed are an
  // error, unlike settings that parse but don't qualify, which leave updates off.
  EXPECT_TRUE(run_startup_hook("{\"updater\": ", ok).error.has_value());
}

}  // namespace
}  // namespace ilvara::host
