/*
 * Choosing a renderer by index, UDN or friendly name, and the listing
 * order the indices rest on.
 */
#include <gtest/gtest.h>

#include "renderer_selection.h"

using namespace renderctl;

namespace {

// Checks how a typed query is matched against a list of renderers. The fixture sorts its list
// first, because an index typed by the user counts from 1 in that sorted order. select_renderer
// then returns an outcome with either one index or a set of candidates, and selection_error turns
// a failed outcome into text that lists those candidates. The same list must be passed to both
// calls, since the selection holds positions and not copies.
RendererInfo r(const char *name, const char *udn) {
    RendererInfo i;
    i.name = name;
    i.udn = udn;
    return i;
}

class Selecting : public ::testing::Test {
protected:
    void SetUp() override {
        // Given in discovery order; listing order sorts them.
        list = {r("Living room TV", "uuid:cc"), r("Kitchen 2", "uuid:bb"), r("kitchen", "uuid:aa"),
                r("Küche", "uuid:dd"), r("Kitchen 2", "uuid:ab")};
        sort_for_listing(list);
    }
    // Gives the UDN of the match, or an empty string when the query is ambiguous or unknown, so a
    // failed pick cannot equal an expected UDN.
    std::string pick(const char *query) {
        Selection s = select_renderer(list, query);
        return s.outcome == SelectionOutcome::Found ? list[s.index].udn : std::string();
    }
    std::vector<RendererInfo> list;
};

}  // namespace

// Folding makes "kitchen" and "Kitchen 2" comparable, and the shorter name sorts first. The two
// renderers called "Kitchen 2" tie, so the UDN decides: ab before bb.
TEST_F(Selecting, ListingOrderIsByFoldedNameThenUdn) {
    std::vector<std::string> udns;
    for (const auto &i : list) udns.push_back(i.udn);
    EXPECT_EQ(udns,
              (std::vector<std::string>{"uuid:aa", "uuid:ab", "uuid:bb", "uuid:dd", "uuid:cc"}));
}

TEST_F(Selecting, QueriesThatPickOne) {
    const std::pair<const char *, const char *> cases[] = {
        {"1", "uuid:aa"},                                // index into the listing order
        {"5", "uuid:cc"},       {"uuid:BB", "uuid:bb"},  // UDN, any case
        {"bb", "uuid:bb"},                               // UDN without its prefix
        {"KITCHEN", "uuid:aa"},  // an exact name wins over names containing it
        {"living", "uuid:cc"},   // a unique part of a name
        {"KÜCHE", "uuid:dd"},    // folded beyond ASCII
    };
    for (const auto &[query, udn] : cases) EXPECT_EQ(pick(query), udn) << query;
}

TEST_F(Selecting, AmbiguousNamesListTheMatchesWithTheirIndices) {
    Selection s = select_renderer(list, "kitchen 2");
    ASSERT_EQ(s.outcome, SelectionOutcome::Ambiguous);
    // Candidates are 0-based positions in the list; the error text shows them as 2 and 3, the
    // numbers a user can type.
    EXPECT_EQ(s.candidates, (std::vector<size_t>{1, 2}));
    std::string text = selection_error(list, "kitchen 2", s);
    EXPECT_NE(text.find("more than one"), std::string::npos);
    EXPECT_NE(text.find("2  Kitchen 2  uuid:ab"), std::string::npos) << text;
    EXPECT_NE(text.find("3  Kitchen 2  uuid:bb"), std::string::npos) << text;
    EXPECT_EQ(text.find("uuid:cc"), std::string::npos) << text;
}

// Two renderers of one exact name: the error tells them apart by address
// and names the index and the UDN to use.
TEST(Selection, SameExactNameListsAddressesAndTheWayOut) {
    std::vector<RendererInfo> twins = {r("Twin", "uuid:b"), r("Twin", "uuid:a")};
    twins[0].location = "http://192.0.2.7:49152/desc.xml";
    twins[1].location = "http://user@192.0.2.8:8080/d?x";
    sort_for_listing(twins);
    Selection s = select_renderer(twins, "twin");
    ASSERT_EQ(s.outcome, SelectionOutcome::Ambiguous);
    const std::string text = selection_error(twins, "twin", s);
    EXPECT_NE(text.find("1  Twin  uuid:a  192.0.2.8:8080\n"), std::string::npos) << text;
    EXPECT_NE(text.find("2  Twin  uuid:b  192.0.2.7:49152\n"), std::string::npos) << text;
    EXPECT_NE(text.find("by its index (as 1) or its UDN (as uuid:a)"), std::string::npos) << text;
    EXPECT_EQ(text.find("user@"), std::string::npos) << text;
}

TEST(Selection, NoQueryPicksTheOnlyRenderer) {
    std::vector<RendererInfo> one = {r("TV", "uuid:1")};
    EXPECT_EQ(select_renderer(one, "").outcome, SelectionOutcome::Found);
    std::vector<RendererInfo> two = {r("TV", "uuid:1"), r("Radio", "uuid:2")};
    Selection s = select_renderer(two, "");
    EXPECT_EQ(s.outcome, SelectionOutcome::NotFound);
    const std::string text = selection_error(two, "", s);
    EXPECT_NE(text.find("2 renderers answered"), std::string::npos) << text;
    EXPECT_NE(text.find("uuid:2"), std::string::npos) << text;
    std::vector<RendererInfo> none;
    EXPECT_EQ(select_renderer(none, "").outcome, SelectionOutcome::NotFound);
}

TEST_F(Selecting, UnknownOrOutOfRangeListsEveryRenderer) {
    // With five renderers, 0 and 6 lie just outside the valid range. The long number exceeds 64
    // bits and must be refused, not wrapped round to a valid index.
    for (const char *query : {"bedroom", "0", "6", "99999999999999999999"}) {
        Selection s = select_renderer(list, query);
        EXPECT_EQ(s.outcome, SelectionOutcome::NotFound) << query;
        EXPECT_EQ(s.candidates.size(), list.size()) << query;
        EXPECT_NE(selection_error(list, query, s).find("uuid:cc"), std::string::npos) << query;
    }
}

TEST(Selection, NothingFoundSaysSo) {
    std::vector<RendererInfo> none;
    Selection s = select_renderer(none, "tv");
    EXPECT_EQ(s.outcome, SelectionOutcome::NotFound);
    EXPECT_NE(selection_error(none, "tv", s).find("no renderer found"), std::string::npos);
}

// The prefix counts in any case but needs something after it. An index or a name depends on the
// other renderers found, since a late arrival can shift the order or make a name ambiguous.
TEST(Selection, OnlyUuidQueriesEndDiscoveryEarly) {
    EXPECT_TRUE(query_names_udn("uuid:1234"));
    EXPECT_TRUE(query_names_udn("UUID:1234"));
    EXPECT_FALSE(query_names_udn("uuid:"));
    EXPECT_FALSE(query_names_udn("1"));
    EXPECT_FALSE(query_names_udn("kitchen"));
}
