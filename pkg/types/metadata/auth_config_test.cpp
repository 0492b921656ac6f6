/*
 * Checks how AuthConfig records are read and written as YAML and JSON. The new-project document
 * must match fixed texts in both forms and read back equal from each. RoundTrip from
 * roundtrip_test.h is given an input YAML, an expected written YAML and an expected JSON, and
 * covers each mode, both claims-mapping forms, number formatting and unknown definition keys. The
 * last test checks the messages for values of the wrong kind.
 */
#include "pkg/types/metadata/auth_config.h"

#include <gtest/gtest.h>

#include "pkg/types/metadata/roundtrip_test.h"

namespace qox::metadata::auth_config_test {
namespace {

using namespace testing;  // the checks of roundtrip_test.h

// sessionVariables is written {} because the builder makes the map present but empty;
// allowRoleEmulationBy is unset and so absent.
TEST(AuthConfig, NewProject) {
  const char* wantYAML =
      "kind: AuthConfig\n"
      "version: v2\n"
      "definition:\n"
      "  mode:\n"
      "    noAuth:\n"
      "      role: admin\n"
      "      sessionVariables: {}\n";
  const char* wantJSON =
      R"({"kind":"AuthConfig","version":"v2","definition":{"mode":{"noAuth":{"role":"admin","sessionVariables":{}}}}})";
  // NewProjectAuthConfig sets kind, version and a noAuth mode; everything else in the document
  // stays unset.
  AuthConfig doc = NewProjectAuthConfig();
  // Keys come out in Fields order: kind, version, definition, then mode inside it.
  EXPECT_EQ(ToYAML(doc), wantYAML);
  EXPECT_EQ(ToJSON(doc), wantJSON);
  EXPECT_TRUE(types::Equal(FromYAML<AuthConfig>(wantYAML), doc));
  AuthConfig fromJSON;
  // ReadJSON returns an Err that converts to false on success, so a failed read stops the test
  // before the comparison.
  ASSERT_FALSE(types::ReadJSON(wantJSON, fromJSON));
  EXPECT_TRUE(types::Equal(fromJSON, doc));
  // The built document was never read from text, so its Definition carries no line.
  EXPECT_FALSE(doc.Definition.Line);
}

TEST(AuthConfig, ModesRoundTrip) {
  // JWT with every key: the literal role list keeps its order, a path
  // without default writes none, both key alternatives stay, and an integer
  // skew is a number.
  RoundTrip<AuthModeConfig>(
      "jwt:\n"
      "  audience:\n"
      "    - api\n"
      "    - admin\n"
      "  issuer: https://issuer\n"
      "  allowedSkew: 5\n"
      "  claimsConfig:\n"
      "    locations:\n"
      "      x-trelvo-default-role:\n"
      "        path:\n"
      "          path: /role\n"
      "      x-trelvo-allowed-roles:\n"
      "        literal:\n"
      "          - user\n"
      "          - admin\n"
      "          - editor\n"
      "    namespace:\n"
      "      claimsFormat: Json\n"
      "      location: /claims\n"
      "  tokenLocation:\n"
      "    type: Header\n"
      "    name: Authorization\n"
      "  key:\n"
      "    fixed:\n"
      "      algorithm: HS256\n"
      "      key:\n"
      "        valueFromEnv: JWT_SECRET\n"
      "    jwkFromUrl: https://keys\n",
      "",
      R"({"jwt":{"audience":["api","admin"],"issuer":"https://issuer","allowedSkew":5,)"
      R"("claimsConfig":{"locations":{"x-trelvo-default-role":{"path":{"path":"/role"}},)"
      R"("x-trelvo-allowed-roles":{"literal":["user","admin","editor"]}},)"
      R"("namespace":{"claimsFormat":"Json","location":"/claims"}},)"
      R"("tokenLocation":{"type":"Header","name":"Authorization"},)"
      R"("key":{"fixed":{"algorithm":"HS256","key":{"valueFromEnv":"JWT_SECRET"}},"jwkFromUrl":"https://keys"}}})");

  // The other mapping forms: a literal default role and a path with a
  // default list; required records missing are written empty.
  RoundTrip<AuthModeConfig>(
      "jwt:\n"
      "  claimsConfig:\n"
      "    locations:\n"
      "      x-trelvo-default-role:\n"
      "        literal: user\n"
      "      x-trelvo-allowed-roles:\n"
      "        path:\n"
      "          path: /roles\n"
      "          default:\n"
      "            - user\n",
      "jwt:\n"
      "  claimsConfig:\n"
      "    locations:\n"
      "      x-trelvo-default-role:\n"
      "        literal: user\n"
      "      x-trelvo-allowed-roles:\n"
      "        path:\n"
      "          path: /roles\n"
      "          default:\n"
      "            - user\n"
      "  tokenLocation:\n"
      "    type: \"\"\n"
      "  key: {}\n",
      R"({"jwt":{"claimsConfig":{"locations":{"x-trelvo-default-role":{"literal":"user"},)"
      R"("x-trelvo-allowed-roles":{"path":{"path":"/roles","default":["user"]}}}},)"
      R"("tokenLocation":{"type":""},"key":{}}})");

  // Webhook and noAuth; session variables come back sorted.
  RoundTrip<AuthModeConfig>(
      "webhook: {url: http://hook, method: POST}\n"
      "noAuth: {role: user, sessionVariables: {x-b: '2', x-a: one}}\n",
      "webhook:\n  url: http://hook\n  method: POST\n"
      "noAuth:\n  role: user\n  sessionVariables:\n    x-a: one\n    x-b: \"2\"\n",
      R"({"webhook":{"url":"http://hook","method":"POST"},"noAuth":{"role":"user","sessionVariables":{"x-a":"one","x-b":"2"}}})");

  // A fractional skew, and one million in both number forms.
  RoundTrip<JWTConfig>("allowedSkew: 1.5\n",
                       "allowedSkew: 1.5\nclaimsConfig: {}\ntokenLocation:\n  type: \"\"\nkey: {}\n",
                       R"({"allowedSkew":1.5,"claimsConfig":{},"tokenLocation":{"type":""},"key":{}})");
  // Read from YAML, the skew is a double.
  auto million = FromYAML<JWTConfig>("allowedSkew: 1000000\n");
  // The same double is written as 1000000 in JSON and 1e+06 in YAML; starts_with looks only at the
  // first key, since the required records that follow are covered above.
  EXPECT_TRUE(ToJSON(million).starts_with(R"({"allowedSkew":1000000,)"));
  EXPECT_TRUE(ToYAML(million).starts_with("allowedSkew: 1e+06\n"));
}

// "name" is not a key of AuthConfigV2, so reading drops it and neither expected output has it; the
// two known keys keep their order.
TEST(AuthConfig, DefinitionKeepsItsTwoKeys) {
  RoundTrip<AuthConfig>(
      "kind: AuthConfig\n"
      "version: v2\n"
      "definition:\n"
      "  allowRoleEmulationBy: admin\n"
      "  mode:\n"
      "    noAuth:\n"
      "      role: admin\n"
      "      sessionVariables: {}\n"
      "  name: not an auth key\n",
      "kind: AuthConfig\n"
      "version: v2\n"
      "definition:\n"
      "  allowRoleEmulationBy: admin\n"
      "  mode:\n"
      "    noAuth:\n"
      "      role: admin\n"
      "      sessionVariables: {}\n",
      R"({"kind":"AuthConfig","version":"v2","definition":{"allowRoleEmulationBy":"admin",)"
      R"("mode":{"noAuth":{"role":"admin","sessionVariables":{}}}}})");
}

TEST(AuthConfig, WrongKindsAreCollected) {
  EXPECT_EQ(YAMLError<AuthModeConfig>("noAuth: {sessionVariables: all}\n"
                                      "jwt:\n"
                                      "  issuer: [a]\n"
                                      "  allowedSkew: soon\n"),
            "yaml: unmarshal errors:\n"
            "  line 1: cannot unmarshal !!str `all` into map[string]string\n"
            "  line 3: cannot unmarshal !!seq into string\n"
            "  line 4: cannot unmarshal !!str `soon` into float64");
  // JSON reports a single error naming the field; a quoted "5" is text and is not taken as a
  // number for the double skew.
  JWTConfig j;
  Err err = types::ReadJSON(R"({"allowedSkew":"5"})", j);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "json: cannot unmarshal string into field \"allowedSkew\" of type float64");
}

}  // namespace
}  // namespace qox::metadata::auth_config_test
