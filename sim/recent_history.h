// Histories the virtual scanner keeps for tests to read (blocks received, in order) hold
// only the most recent entries: a scanner that runs for thousands of jobs in one process
// must not grow with their number.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

namespace sim {
// Appends v; beyond `limit` entries the older half gives way.
template <class T>
void AppendRecent(std::vector<T>& history, T v, size_t limit) {
    history.push_back(std::move(v));
    if (history.size() > limit) history.erase(history.begin(), history.begin() + (history.size() - limit / 2));
}
}  // namespace sim
