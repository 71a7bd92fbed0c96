// Default values for a property that some owners lack: every mail account, domain, plan or
// subscription whose row for the property holds NULL gets the value in that row, and every one
// without a row gets a row; none ends with two rows for the property. Each call is a guarded block
// of its own with its own connection: failures are logged at Error and nothing is raised, so the
// steps may call them between their blocks.
#pragma once

#include <string>

void putDefaultValueForMailProperty(const std::wstring& param, const std::wstring& value);
void putDefaultValueForDomainProperty(const std::wstring& param, const std::wstring& value);
// planType: only plans of that type; empty for all.
void putDefaultValueForPlanProperty(const std::wstring& element, const std::wstring& value,
                                    const std::wstring& planType);
// objectType: only subscriptions of that type; empty for all.
void putDefaultValueForSubscriptionProperty(const std::wstring& name, const std::wstring& value,
                                            const std::wstring& objectType);
