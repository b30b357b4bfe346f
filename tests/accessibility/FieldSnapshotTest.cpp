/*
 * Checks the record taken of a text field, a digest of its text together with its selection, which
 * later tells whether the field is still in the same state. The selection is a character range or,
 * where no range can be read, a text marker. The typical test takes a snapshot, changes the field
 * on the simulated desktop and asks the snapshot whether it still matches. Fields that are not
 * editable, or whose text or selection cannot be read, give no snapshot at all.
 */
#include "accessibility/FieldSnapshot.h"

#include <cstdio>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/SimulatedDesktop.h"

namespace bridge::test {
namespace {

using platform::Element;

std::string hex(const platform::Bytes& bytes) {
    std::string out;
    // Two hexadecimal digits and the terminating zero that snprintf writes.
    char digits[3];
    for (auto byte : bytes) {
        // The zero padding keeps two characters per byte, so 10 gives "0a" and a digest of 32
        // bytes gives 64 characters.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        out += digits;
    }
    return out;
}

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    // The texts built here run to about a megabyte, so the space is set aside once instead of
    // growing step by step.
    out.reserve(unit.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += unit;
    return out;
}

class FieldSnapshotTest : public DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // The caret stands after the last character, at 3, with nothing selected.
        editor = addEditor("com.example.editor", "abc", {3, 0});
        field = handleTo(editor.field);
    }
    // A field that reports its selection only as a text-marker range.
    void reportMarkerOnly(int marker) {
        // The range has to fail as well: while it can be read, the marker is not consulted.
        sim::setAttribute(editor.field, platform::Attribute::selectedTextRange,
                          failing(platform::axAttributeUnsupported));
        sim::setValue(editor.field, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{marker});
    }

    Editor editor;
    Element field;
};

TEST_F(FieldSnapshotTest, DigestIsTheSha256OfTheText) {
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    // The widely published SHA-256 result for "abc", so the digest is compared with a known answer
    // and not with the code's own output.
    EXPECT_EQ(hex(snapshot->valueDigest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(snapshot->range, (platform::Range{3, 0}));
    EXPECT_FALSE(snapshot->marker);
}

TEST_F(FieldSnapshotTest, EmptyFieldHasTheDigestOfNoBytes) {
    sim::setValue(editor.field, platform::Attribute::value, std::string());
    auto snapshot = FieldSnapshot::read(field);
    // An empty text is still a value, so the field has a snapshot; a field with no value at all
    // has none.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(hex(snapshot->valueDigest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST_F(FieldSnapshotTest, LimitCountsUtf8Bytes) {
    struct Case {
        std::string text;
        bool snapshot;
    };
    // The limit itself is still accepted and one byte more is not. The character in the last two
    // rows takes three bytes, so 349,526 of them exceed the limit in bytes while staying far below
    // it in characters; counting characters would accept both rows.
    const Case cases[] = {
        {std::string(fieldSnapshotByteLimit, 'a'), true},
        {std::string(fieldSnapshotByteLimit + 1, 'a'), false},
        {repeated("\xe4\xb8\xad", 349'525), true},   // 1,048,575 bytes
        {repeated("\xe4\xb8\xad", 349'526), false},  // 1,048,578 bytes
    };
    for (const auto& limitCase : cases) {
        sim::setValue(editor.field, platform::Attribute::value, limitCase.text);
        EXPECT_EQ(FieldSnapshot::read(field).has_value(), limitCase.snapshot) << limitCase.text.size() << " bytes";
    }
}

TEST_F(FieldSnapshotTest, DoesNotMatchAfterTypingOrMovingTheCaretUntilPutBack) {
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->matches(field));

    // Typing changes two things, the text and the caret, which is why the steps below restore the
    // text first and test the selection alone.
    sim::userTypes(u"d");
    EXPECT_EQ(sim::fieldText(editor.field), "abcd");
    EXPECT_FALSE(snapshot->matches(field));

    sim::setValue(editor.field, platform::Attribute::value, std::string("abc"));
    sim::setValue(editor.field, platform::Attribute::selectedTextRange, platform::Range{1, 0});
    EXPECT_FALSE(snapshot->matches(field));  // same text, caret moved
    sim::setValue(editor.field, platform::Attribute::selectedTextRange, platform::Range{3, 1});
    EXPECT_FALSE(snapshot->matches(field));  // same location, a selection now

    sim::setValue(editor.field, platform::Attribute::selectedTextRange, platform::Range{3, 0});
    // The comparison is about state, not history: a field that was changed and put back matches
    // again.
    EXPECT_TRUE(snapshot->matches(field));
}

TEST_F(FieldSnapshotTest, FieldReportingARangeNeverReadsTheMarkerRange) {
    sim::setValue(editor.field, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{1});
    markCalls();
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->matches(field));
    // Covers both the reading and the matching, since the log was restarted before either.
    EXPECT_FALSE(called("read field AXSelectedTextMarkerRange"));
    EXPECT_FALSE(snapshot->marker);
}

TEST_F(FieldSnapshotTest, MarkerFieldMatchesOnlyTheSameMarker) {
    reportMarkerOnly(7);
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->range);
    ASSERT_TRUE(snapshot->marker);
    EXPECT_TRUE(snapshot->matches(field));

    // The text stays "abc", so the different marker alone must cause the mismatch.
    sim::setValue(editor.field, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{8});
    EXPECT_FALSE(snapshot->matches(field));
}

TEST_F(FieldSnapshotTest, RangeThatDoesNotUnpackFallsBackToTheMarker) {
    // A point with the same two numbers as the original range. The attribute reads without error,
    // so the fallback must also cover a value of the wrong type.
    sim::setValue(editor.field, platform::Attribute::selectedTextRange, platform::Point{3, 0});
    sim::setValue(editor.field, platform::Attribute::selectedTextMarkerRange, sim::MarkerValue{2});
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    EXPECT_FALSE(snapshot->range);
    EXPECT_TRUE(snapshot->marker);
}

TEST_F(FieldSnapshotTest, RangeSnapshotNeverMatchesAMarkerOnlyField) {
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    reportMarkerOnly(7);  // same text, the field stopped reporting ranges
    // The text still has the same digest, but a range cannot be compared with a marker, so the
    // change in how the selection is reported counts as a mismatch.
    EXPECT_FALSE(snapshot->matches(field));
}

TEST_F(FieldSnapshotTest, UnusableFieldsHaveNoSnapshot) {
    struct Case {
        const char* name;
        std::function<void(sim::NodeId)> change;
    };
    // Each entry spoils one requirement of a field that is otherwise usable: the role or subrole,
    // the text, or the selection.
    const Case cases[] = {
        {"secure",
         [](sim::NodeId f) { sim::setValue(f, platform::Attribute::subrole, std::string("AXSecureTextField")); }},
        {"not a text role",
         [](sim::NodeId f) { sim::setValue(f, platform::Attribute::role, std::string("AXStaticText")); }},
        {"value unreadable", [](sim::NodeId f) { sim::setAttribute(f, platform::Attribute::value, failing()); }},
        {"value absent",
         [](sim::NodeId f) {
             sim::setAttribute(f, platform::Attribute::value, {platform::axSuccess, std::nullopt});
         }},
        {"value not text", [](sim::NodeId f) { sim::setValue(f, platform::Attribute::value, std::int64_t{3}); }},
        {"no selection reported",
         [](sim::NodeId f) { sim::removeAttribute(f, platform::Attribute::selectedTextRange); }},
        {"marker without value",
         [](sim::NodeId f) {
             // The range is removed first, because otherwise it would be used and the faulty
             // marker would not be looked at.
             sim::removeAttribute(f, platform::Attribute::selectedTextRange);
             sim::setAttribute(f, platform::Attribute::selectedTextMarkerRange, {platform::axSuccess, std::nullopt});
         }},
        {"marker not a marker",
         [](sim::NodeId f) {
             sim::removeAttribute(f, platform::Attribute::selectedTextRange);
             sim::setValue(f, platform::Attribute::selectedTextMarkerRange, std::string("marker"));
         }},
    };
    for (const auto& unusable : cases) {
        // Starting afresh keeps one case's damage out of the next. The loop works with its own
        // editor, since the fixture's belongs to the desktop being reset.
        sim::resetDesktop();
        Editor broken = addEditor();
        unusable.change(broken.field);
        Element brokenField = handleTo(broken.field);
        EXPECT_FALSE(FieldSnapshot::read(brokenField)) << unusable.name;
    }
}

TEST_F(FieldSnapshotTest, NotEditableFieldsTextIsNeverRead) {
    sim::setValue(editor.field, platform::Attribute::enabled, false);
    markCalls();
    EXPECT_FALSE(FieldSnapshot::read(field));
    // Editability is decided before the value is requested, so the text of a refused field is not
    // fetched even briefly.
    EXPECT_FALSE(called("read field AXValue"));
}

TEST_F(FieldSnapshotTest, DoesNotMatchOnceTheFieldCannotBeRead) {
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    sim::setAttribute(editor.field, platform::Attribute::value, failing());
    // An unreadable field counts as changed, because there is nothing to show that it is still the
    // same.
    EXPECT_FALSE(snapshot->matches(field));
}

TEST_F(FieldSnapshotTest, HandMadeSnapshotWithADigestOfAnotherLengthNeverMatches) {
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    // Drops the last byte, leaving a correct prefix of the digest. The comparison must take the
    // lengths into account, or the 31 matching bytes would pass.
    platform::Bytes shortened(snapshot->valueDigest.begin(), snapshot->valueDigest.end() - 1);
    EXPECT_FALSE(FieldSnapshot(shortened, snapshot->range, std::nullopt).matches(field));
    // The same constructor with the full digest does match, which ties the refusal above to the
    // length.
    EXPECT_TRUE(FieldSnapshot(snapshot->valueDigest, snapshot->range, std::nullopt).matches(field));
}

TEST_F(FieldSnapshotTest, CopiesShareTheMarkerAndHoldNoElement) {
    reportMarkerOnly(5);
    const auto held = liveHandles();
    auto snapshot = FieldSnapshot::read(field);
    ASSERT_TRUE(snapshot);
    FieldSnapshot copy = *snapshot;
    // Copying passes on the same underlying marker reference instead of creating a second marker.
    EXPECT_EQ(copy.marker->reference, snapshot->marker->reference);
    EXPECT_TRUE(copy.matches(field));
    // The snapshot and its copy are both still alive here, so an unchanged count means that
    // neither holds the element. That is why matches has to be given the field each time.
    EXPECT_EQ(liveHandles(), held);
}

}  // namespace
}  // namespace bridge::test
