#pragma once
// Which action a SOAPACTION header names ("<service type>#<action>", quotes already
// removed by the message parser).
#include <cstdint>

// The action name after "<serviceType>#": the service type must match exactly (letter
// case included) and be followed by '#'. NULL when the header names another type or
// either text is NULL; "" for a bare "<serviceType>#".
const char* SoapActionName(const char* soapAction, const char* serviceType);

// The position of name in names (exact, whole-text compare), or notFound (also for a
// NULL name).
uint32_t SoapActionIndex(const char* name, const char* const* names, uint32_t count, uint32_t notFound);
