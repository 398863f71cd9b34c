#pragma once

#include <QString>

// The folder box's history rules, as pure list logic over any list with Count, IndexOf
// (ASCII letters folded), Delete and Insert. The last two entries are the fixed ones: the
// executable's folder and the home folder.
namespace FolderHistory {

// How many entries new folders may grow the list to: 21 history entries and the two fixed.
constexpr int FullCount = 23;
// The deepest index that a folder already in the list is taken from to come back on top.
constexpr int DeepestMovedIndex = 19;
// The oldest history entry in a full list, deleted to make room for a new folder.
constexpr int OldestIndex = 20;

// Records a folder at the top: an entry equal to it among the first 20 moves there; a new
// folder in a full list first deletes the oldest history entry; a folder whose first equal
// entry stands further down gets a second entry on top.
template <class Strings> void recordFolder(Strings &items, const QString &folder) {
    const int i = items.IndexOf(folder);
    if (i >= 0 && i <= DeepestMovedIndex)
        items.Delete(i);
    else if (i == -1 && items.Count() >= FullCount)
        items.Delete(OldestIndex);
    items.Insert(0, folder);
}

// Whether choosing entry j moves it to the top: a history entry other than the top one.
inline bool movesToTop(int j, int count) {
    return j >= 1 && j <= count - 3;
}

} // namespace FolderHistory
