/*
 * Maps each plan item, by its address, to how far it has come, with Add and the first Of creating
 * entries and the queries reading them without adding any.
 */
#include "kivbuild/BuildStates.h"

namespace kivbuild {

void BuildStates::Add(const Plan& plan) {
    for (const Plan::Entry& entry : plan.Entries())
        if (entry.item) Of(entry.item);
}

// Safe to repeat: a known item keeps its state. The steps are sized here once, so the item must
// have all its steps by now.
BuildStates::Item& BuildStates::Of(const Plan::ItemPtr& item) {
    auto known = mItems.find(item.get());
    if (known != mItems.end()) return known->second;
    mKept.push_back(item);
    Item& added = mItems[item.get()];
    added.steps.resize(item->steps.size());
    return added;
}

// Throws std::out_of_range for an item never added, where StateOf answers WAITING.
BuildStates::Item& BuildStates::Of(const Plan::Item& item) {
    return mItems.at(&item);
}

const BuildStates::Item& BuildStates::Of(const Plan::Item& item) const {
    return mItems.at(&item);
}

BuildStates::State BuildStates::StateOf(const Plan::Item& item) const {
    auto known = mItems.find(&item);
    return known == mItems.end() ? WAITING : known->second.state;
}

// Failed, interrupted and skipped items are done too.
bool BuildStates::IsDone(const Plan::Item& item) const {
    State state = StateOf(item);
    return state != WAITING && state != RUNNING;
}

bool BuildStates::HasSucceeded(const Plan::Item& item) const {
    State state = StateOf(item);
    return state == SUCCEEDED || state == UP_TO_DATE;
}

const BuildStates::Step& BuildStates::StepOf(const Plan::Item& item,
                                             std::size_t index) const {
    return Of(item).steps[index];
}

}  // namespace kivbuild
