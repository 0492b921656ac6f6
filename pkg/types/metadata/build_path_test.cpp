/*
 * Tests ResolveObjectPath against a two-document .vqd file written into a temporary directory,
 * walking the second document, object 1. Cases check the positions reached and the Failure texts.
 * They also check that FilePath is set once the object is found and absent when an index is out of
 * range. PathText's rendering of names and indexes is checked separately.
 */
#include "pkg/types/metadata/build_path.h"

#include <gtest/gtest.h>

#include <fstream>

#include "pkg/types/metadata/vqd_file.h"
#include "tests/support/harness.h"

namespace qox::metadata::build_path_test {
namespace {

using P = types::PathStep;

class BuildPath : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (dir_.path() / "app.vqd").string();
    // The first document becomes object 0, so object 1 starts on the fifth line. The extra spaces
    // put Album's value at column 11, which a count that skipped them would miss.
    std::ofstream(path_) << "kind: ObjectType\n"
                            "definition:\n"
                            "  name: Other\n"
                            "---\n"
                            "kind: ObjectType\n"           // 5
                            "version: v1\n"
                            "definition:\n"
                            "  name:   Album\n"            // 8, value at column 11
                            "  fields:\n"
                            "    - name: id\n"             // 10
                            "      type: Int!\n"
                            "    - name: title\n"          // 12
                            "      type: String\n";
    auto objs = ReadVQDFile<V2SubgraphObject>(path_);
    ASSERT_TRUE(objs) << objs.error().Message();
    // One subgraph holds both objects read from the file, each keeping the file path that
    // ResolveObjectPath reports.
    md_ = NewV2Metadata({NewV2Subgraph(types::SrcInfoVal(std::string("app")), std::move(*objs))});
  }

  BuildPathPosition At(size_t sg, size_t obj, std::vector<P> rest) { return ResolveObjectPath(md_, sg, obj, rest); }

  qox::testing::TempDir dir_;
  std::string path_;
  V2Metadata md_;
};

TEST_F(BuildPath, KeysAndIndexesReachFilePositions) {
  auto p = At(0, 1, {P::K("definition"), P::K("name")});
  EXPECT_EQ(p.FilePath, path_);
  EXPECT_EQ(p.Line, 8);
  EXPECT_EQ(p.Column, 11);
  EXPECT_EQ(p.Failure, "");

  p = At(0, 1, {P::K("definition"), P::K("fields"), P::I(1)});
  // An index lands on the list element, whose position is where its mapping starts: name after the
  // dash, at column 7.
  EXPECT_EQ(p.Line, 12);
  EXPECT_EQ(p.Column, 7);
  // A key after a list index names nothing in the element's wrapper: the
  // element's position stands.
  p = At(0, 1, {P::K("definition"), P::K("fields"), P::I(1), P::K("type")});
  EXPECT_EQ(p.Line, 12);
  EXPECT_EQ(p.Column, 7);
  // A key matches the first member whose key begins with it; one matching
  // none is skipped.
  p = At(0, 1, {P::K("def"), P::K("colour"), P::K("name")});
  EXPECT_EQ(p.Line, 8);
  p = At(0, 1, {P::K("kind")});
  // The value ObjectType starts at column 7 of the second document's first line.
  EXPECT_EQ(p.Line, 5);
  EXPECT_EQ(p.Column, 7);
}

TEST_F(BuildPath, WhatCannotBeFollowedReportsWithoutAPosition) {
  struct Case {
    std::vector<P> rest;
    const char* failure;  // "" when the walk ends on something without a line
  } cases[] = {
      {{}, ""},                                                   // the object itself
      {{P::K("definition"), P::K("colour")}, ""},                 // ends on the definition record
      {{P::K("definition"), P::K("fields"), P::I(99)}, "index 99 out of range (2 elements)"},
      {{P::K("definition"), P::K("fields"), P::I(0), P::I(0)}, "index 0 given for a list element"},
      {{P::K("definition"), P::K("description")}, "V2SubgraphObjectDefinition has no \"description\""},
      {{P::K("definition"), P::K("name"), P::K("x"), P::K("y")}, "the path goes on past a value without keys"},
      {{P::K("date"), P::K("x")}, "V2SubgraphObject has no \"date\""},
  };
  // Every case finds the object, so FilePath is set, yet none has a line. The walk either failed
  // or ended on a record whose wrapper has no position.
  for (const Case& c : cases) {
    SCOPED_TRACE(PathText(c.rest));
    auto p = At(0, 1, c.rest);
    EXPECT_EQ(p.FilePath, path_);
    EXPECT_FALSE(p.Line);
    EXPECT_FALSE(p.Column);
    EXPECT_EQ(p.Failure, c.failure);
  }
  // Out-of-range indexes fail before any file is known, so FilePath stays absent.
  EXPECT_EQ(At(0, 99, {}).Failure, "object index 99 out of range (2 objects)");
  EXPECT_EQ(At(3, 0, {}).Failure, "subgraph index 3 out of range (1 subgraphs)");
  EXPECT_FALSE(At(0, 99, {}).FilePath);

  // Documents the program built itself carry no file.
  V2Metadata init = FullInitMetadata("globals", "", "2024-06-30");
  auto p = ResolveObjectPath(init, 0, 0, std::vector<P>{P::K("kind")});
  EXPECT_EQ(p.Failure, "filepath not present for Subgraph object");
  EXPECT_FALSE(p.Line);
}

TEST(PathText, NamesAndIndexes) {
  std::vector<P> steps = {P::K("definition"), P::K("fields"), P::I(2), P::K("a b"), P::K("it's"), P::K("x")};
  // The space in a b and the quote in it's make both names bracketed, with the quote escaped. x
  // after a bracket still takes a dot.
  EXPECT_EQ(PathText(steps), "definition.fields[2]['a b']['it\\'s'].x");
  EXPECT_EQ(PathText({}), "");
}

}  // namespace
}  // namespace qox::metadata::build_path_test
