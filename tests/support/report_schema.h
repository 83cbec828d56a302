// Checks JSON reports against the published schema (schema/report.schema.json)
// with a real JSON Schema validator: python3-jsonschema, run as a child
// process through tests/support/validate_report.py.
//
//   EXPECT_EQ(test::SchemaViolations(report::reportJSON(...)), "");
#pragma once

#include <string>
#include <string_view>

namespace tqr::test {

// What the validator says is wrong with `json` (one report, an array of
// reports, or with `lines` one report per line); empty when it is valid.
// A missing validator or interpreter is a violation too, never a pass.
// Windows builds run their tests under an emulator without Python: there
// the POSIX build's runs stand for them and this answers empty.
std::string SchemaViolations(std::string_view json, bool lines = false);

}  // namespace tqr::test
