// The tool server with a client nobody here wrote: the MCP TypeScript SDK over its Streamable HTTP
// transport, with the bearer token, listing the tools and calling query on the fixture table.
#include "assistant/mcp_fixture.hpp"

namespace pelmora::testing {
namespace {

const std::filesystem::path kSdkFolder = std::filesystem::path(PELMORA_SOURCE_DIR) / "tests/assistant/mcp_sdk";

class McpSdk : public McpPg {};

TEST_F(McpSdk, ConnectsListsAndCallsQuery) {
  if (!std::filesystem::exists(kSdkFolder / "node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "run npm ci in tests/assistant/mcp_sdk (scripts/test.sh does)";
  auto port = run_sync(start_tool_server(state));
  ASSERT_TRUE(port.ok());
  struct Case {
    std::string token, call;
    bool ok;
    std::string expect;  // part of the printed line
  };
  const std::vector<Case> cases = {
      {conversation->bearer_token,
       R"({"name":"query","arguments":{"sql":"select id, state from orders where id in (9, 10) order by id"}})", true,
       R"(2 rows (values as text, one JSON object per line):\n{\"id\":\"9\",\"state\":\"paid\"}\n{\"id\":\"10\",\"state\":null})"},
      {conversation->bearer_token, R"({"name":"explain","arguments":{}})", true, R"("isError":true)"},
      {new_bearer_token(), R"({"name":"query","arguments":{}})", false, "unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    const auto out = run_child({"/usr/bin/env", "node", (kSdkFolder / "check.mjs").string()},
                               {"PELMORA_MCP_URL=" + tool_server_url(port.value()), "PELMORA_MCP_TOKEN=" + c.token,
                                "PELMORA_MCP_CALL=" + c.call});
    EXPECT_EQ(out.exit_code == 0, c.ok) << out.output;
    EXPECT_NE(out.output.find(c.expect), std::string::npos) << out.output;
    if (c.ok) {
      const auto line = Json::parse(out.output.substr(0, out.output.find('\n')));
      EXPECT_EQ(line["server"].dump(), R"({"name":"pelmora","version":"0.1.0"})");
      EXPECT_EQ(line["tools"].dump(), R"(["list_tables","describe_table","explain","count","dry_run","query"])");
    }
  }
}

}  // namespace
}  // namespace pelmora::testing
