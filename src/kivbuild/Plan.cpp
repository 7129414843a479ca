#include "kivbuild/Plan.h"

#include "kivbuild/Buildable.h"
#include "kivbuild/Process.h"

namespace kivbuild {

bool Plan::Item::IsDone() const {
    return state != WAITING && state != RUNNING;
}

Plan::Work::Work() : result(Buildable::NOTHING_TO_DO) {}

void Plan::Work::Add(const Work& other) {
    if (other.result == Buildable::BUILT) result = Buildable::BUILT;
    items.insert(items.end(), other.items.begin(), other.items.end());
}

void Plan::Work::Add(const ItemPtr& item) {
    result = Buildable::BUILT;
    items.push_back(item);
}

int Plan::Work::Outcome() const {
    if (result == Buildable::NOTHING_TO_DO) return result;
    for (const ItemPtr& item : items)
        if (item->state != Item::SUCCEEDED) return Buildable::FAILED;
    return Buildable::BUILT;
}

Plan::Plan(bool dryRun) : mDryRun(dryRun) {}

bool Plan::ChangesFiles() const { return !mDryRun; }

Plan::ItemPtr Plan::Add(ItemPtr item) {
    mEntries.push_back({item, ""});
    return item;
}

Plan::ItemPtr Plan::AddCompile(const std::string& name) {
    ItemPtr item = std::make_shared<Item>();
    item->text = "Compiling " + name + "...";
    item->name = name;
    return Add(item);
}

Plan::ItemPtr Plan::AddLink(const std::string& kindWord,
                            const std::string& name) {
    ItemPtr item = std::make_shared<Item>();
    item->isLink = true;
    item->text = "Linking " + kindWord + name + "...";
    item->name = name;
    item->after = mLastLink;
    mLastLink = item;
    return Add(item);
}

Compiler::Target Plan::NeedTarget(Item* item) {
    std::string query = Compiler::GetTargetQuietly();
    if (!query.empty() && Process::mEcho) {
        if (item)
            item->echoesBefore.push_back(query);
        else
            mEntries.push_back({nullptr, query});
    }
    return Compiler::GetTarget();
}

const std::vector<Plan::Entry>& Plan::Entries() const { return mEntries; }

std::vector<Plan::Item*> Plan::Items() const {
    std::vector<Item*> items;
    for (const Entry& entry : mEntries)
        if (entry.item) items.push_back(entry.item.get());
    return items;
}

size_t Plan::StepCount() const {
    size_t count = 0;
    for (const Entry& entry : mEntries)
        if (entry.item) count += entry.item->steps.size();
    return count;
}

}  // namespace kivbuild
