#pragma once
// A test's work shared among several processes of the same test, run at
// once by CTest (panneau16_add_test's SHARES): PANNEAU16_ROWS=k/n makes this
// process the k-th (from 1) of n. A table's rows are dealt out by weight
// (TShare::Dealer); a test's other functions run in the first share only.
// Without it, or with anything else in it, one process takes all.

#include <cstdlib>
#include <cstdio>
#include <vector>

// Built with AddressSanitizer: the rows that reach the panel's code by the
// same path as an earlier one are left out (the sanitizers see only that).
#if defined(__SANITIZE_ADDRESS__) // (GCC's; Clang's below)
inline constexpr bool UnderSanitizers = true;
#elif defined(__has_feature) && __has_feature(address_sanitizer)
inline constexpr bool UnderSanitizers = true;
#else
inline constexpr bool UnderSanitizers = false;
#endif

struct TShare {
    int k = 1, n = 1;

    static TShare fromEnvironment()
    {
        TShare share;
        const char *text = std::getenv("PANNEAU16_ROWS");
        int used = 0;
        if (text
            && (std::sscanf(text, "%d/%d%n", &share.k, &share.n, &used) != 2 || text[used] != '\0' || share.n < 1
                || share.k < 1 || share.k > share.n))
            share = TShare {};
        return share;
    }
    bool first() const { return k == 1; }

    // Deals a table's rows in order, each to the share with the least
    // weight so far (the first of equals), alike in every share's process:
    // takes(weight) says whether the next row is this process's. The first
    // share starts with `firstLoad`, the weight of the test's other
    // functions, which it alone runs.
    class Dealer {
    public:
        Dealer(TShare share, double firstLoad) : m_mine(share.k - 1), m_loads(share.n, 0.0) { m_loads[0] = firstLoad; }
        bool takes(double weight)
        {
            std::size_t least = 0;
            for (std::size_t i = 1; i < m_loads.size(); ++i)
                if (m_loads[i] < m_loads[least])
                    least = i;
            m_loads[least] += weight;
            return static_cast<int>(least) == m_mine;
        }

    private:
        int m_mine;
        std::vector<double> m_loads;
    };
};
