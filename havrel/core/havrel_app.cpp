/*
 * Keeps the registered application object in an atomic pointer and a shared xorshift generator
 * whose state one mutex guards; an object unregisters itself on destruction only while still
 * registered, and shut-down saves the profile before releasing the device table.
 */
#include "havrel/core/havrel_app.h"

#include <atomic>
#include <mutex>

namespace {

std::atomic<CHavrelApp*> g_app{nullptr};

struct XorState {
    uint32_t x = 123456789u, y = 362436069u, z = 521288629u, w = 88675123u;
};
std::mutex g_xorMutex;
XorState g_xor;

} // namespace

CHavrelApp* GetHavrelApp() { return g_app.load(); }
void SetHavrelApp(CHavrelApp* app) { g_app.store(app); }

CHavrelApp::CHavrelApp() = default;

CHavrelApp::~CHavrelApp()
{
    // Clearing only our own registration leaves a newer object's registration in place.
    if (g_app.load() == this)
        g_app.store(nullptr);
}

// Null falls back to the owned in-memory store, so Profile() always has a store.
void CHavrelApp::AttachProfile(ProfileStore* store) { profile_ = store ? store : &ownProfile_; }

uint32_t CHavrelApp::Xor128Random()
{
    std::lock_guard<std::mutex> lock(g_xorMutex);
    XorState& s = g_xor;
    const uint32_t t = s.x ^ (s.x << 11);
    s.x = s.y;
    s.y = s.z;
    s.z = s.w;
    // The new w is both the next state word and the value drawn.
    s.w = s.w ^ (s.w >> 19) ^ (t ^ (t >> 8));
    return s.w;
}

void ResetXor128RandomForTests()
{
    std::lock_guard<std::mutex> lock(g_xorMutex);
    g_xor = XorState{};
}

void CHavrelApp::ExitInstanceCore()
{
    if (saveProfileOnExit)
        SaveProfileSettings();
    ReleaseGpuDeviceTable(*this);
}

void CHavrelApp::ActivateView(CView* view)
{
    if (activateViewHook)
        activateViewHook(view);
}
