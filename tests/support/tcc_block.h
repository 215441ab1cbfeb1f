#pragma once
// The pairs of one block of the TCC pair sum (one check point each) for
// as long as this lives: small blocks give a small list many check points.
#include "havrel/gpu/host_tcc.h"

namespace orvane_test {

class TccPairsPerBlock {
public:
    explicit TccPairsPerBlock(long long pairs) : was_(TccPairsPerStep()) { SetTccPairsPerStep(pairs); }
    ~TccPairsPerBlock() { SetTccPairsPerStep(was_); }
    TccPairsPerBlock(const TccPairsPerBlock&) = delete;
    TccPairsPerBlock& operator=(const TccPairsPerBlock&) = delete;

private:
    long long was_;
};

} // namespace orvane_test
