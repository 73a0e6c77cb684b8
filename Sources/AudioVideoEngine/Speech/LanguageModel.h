#pragma once

#include <optional>
#include <string>
#include <string_view>

// The local language model: a server on this computer that speaks the common
// chat-completions HTTP interface (llama.cpp's server, Ollama), named by
// TESSARY_LANGUAGE_MODEL_URL, for example http://127.0.0.1:8080/v1. Only
// loopback addresses are accepted, so a transcript never leaves the computer.
namespace tessary::language_model {

inline constexpr const char* urlVariable = "TESSARY_LANGUAGE_MODEL_URL";

// Why the model cannot be used, read from the environment without touching
// the network; nothing when an address on this computer is set.
std::optional<std::string> unavailableReason();
// The same for a given address (empty = unset).
std::optional<std::string> unavailableReason(std::string_view url);

// True for http(s) URLs whose host is localhost, 127.0.0.0/8 or ::1.
bool isLoopbackURL(std::string_view url);

// One chat request to the configured model: `instructions` as the system
// message, `prompt` as the user message, no sampling options. The reply text
// trimmed of white space, or nothing on any failure. Never logs its texts.
std::optional<std::string> ask(const std::string& instructions, const std::string& prompt);
// The same against a given base URL (refused unless it is loopback).
std::optional<std::string> ask(std::string_view baseURL, const std::string& instructions, const std::string& prompt);

} // namespace tessary::language_model
