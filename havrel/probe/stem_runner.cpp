/*
 * Every run entry point of the base runner shows the not-ready message and returns 0, the refusal
 * value; Refusing hands out one shared instance.
 */
#include "havrel/probe/stem_runner.h"

#include "havrel/core/message_sink.h"

namespace {

int Refuse()
{
    AfxMessageBox(kStemRunsNotReady);
    return 0;
}

} // namespace

int StemRunner::Run_CBD() { return Refuse(); }
int StemRunner::Run_CBD_Cc() { return Refuse(); }
int StemRunner::Run_CBD_Frozen_Phonon() { return Refuse(); }
int StemRunner::Run_STEM(int, int, float, float, float, float) { return Refuse(); }
int StemRunner::Run_STEM_Cc(int, int, float, float, float, float) { return Refuse(); }
int StemRunner::Run_STEM_Frozen_Phonon(int, int, float, float, float, float) { return Refuse(); }

StemRunner& StemRunner::Refusing()
{
    // A function-local static, built on the first call and the same object on every call after it.
    static StemRunner refusing;
    return refusing;
}
