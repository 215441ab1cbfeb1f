#pragma once
// Puts the whole process into a German locale (decimal comma) for the
// lifetime of the guard, when the machine has one; back to "C" afterwards.

#include <clocale>

namespace orvane_test {

class GermanLocale {
public:
    GermanLocale()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE"})
            if (std::setlocale(LC_ALL, name)) {
                active_ = true;
                break;
            }
    }
    ~GermanLocale() { std::setlocale(LC_ALL, "C"); }
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;
    bool active() const { return active_; }

private:
    bool active_ = false;
};

} // namespace orvane_test
