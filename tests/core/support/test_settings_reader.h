#pragma once
// A settings store that holds nothing, for the configuration object of tests
// and benchmarks: every read gives the default and writes are dropped.
#include <string>

#include "core/base/xconfig.h"

class TTestSettingsReader : public TConfigurationReader {
public:
    bool HasValue(const std::wstring&) override { return false; }
    bool GetValue(const std::wstring&, std::wstring& value, const std::wstring& default_value) override {
        value = default_value;
        return false;
    }
    void SetValue(const std::wstring&, const std::wstring&) override {}
    std::wstring GetApplicationPath() override { return L"/tmp/"; }
};
