#pragma once
// A table's rows shared among several processes of the same test, run at
// once by CTest (panneau16_add_test's SHARES): PANNEAU16_ROWS=k/n takes
// every n-th row from the k-th (k from 1), and the test functions without a
// table run in the first share only. Without it, one process takes all.

#include <cstdlib>
#include <cstdio>

struct TShare {
    int k = 1, n = 1;

    static TShare fromEnvironment()
    {
        TShare share;
        const char *text = std::getenv("PANNEAU16_ROWS");
        if (text && (std::sscanf(text, "%d/%d", &share.k, &share.n) != 2 || share.n < 1 || share.k < 1
                     || share.k > share.n))
            share = TShare {};
        return share;
    }
    // Whether the table's row at `index` (from 0) is this share's.
    bool takes(int index) const { return index % n == k - 1; }
    bool first() const { return k == 1; }
};
