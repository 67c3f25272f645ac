/*
 * Sorts the exception being handled by its type and puts it into words: thrown_text finds its type
 * and text, and failure_text makes a message of them even when the text is null.
 */
#include "runner/checks/thrown_text.hpp"

#include <exception>
#include <typeinfo>

#include "testrun/diagnostic.hpp"

namespace testrun {

namespace {

// A std::string must not be built from null; an empty text stays a text.
std::optional<std::string> text_at(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace

std::optional<ThrownText> thrown_text() {
    using Source = ThrownText::Source;
    try {
        // Rethrows the current exception so that the handlers below can sort it; with none being
        // handled, this would terminate the program.
        throw;
    } catch (const std::exception& e) {
        return ThrownText{Source::Exception, type_name(typeid(e)), text_at(e.what())};
    } catch (const std::string& text) {
        return ThrownText{Source::String, "std::string", text};
    } catch (const char* text) {
        // A thrown literal, and a char* too.
        return ThrownText{Source::CharPointer, "const char*", text_at(text)};
    } catch (...) {
        return std::nullopt;
    }
}

std::string failure_text(const ThrownText& thrown) {
    if (thrown.text) {
        return *thrown.text;
    }
    if (thrown.source == ThrownText::Source::CharPointer) {
        return "a null const char* was thrown";
    }
    return "an exception of type " + thrown.type + " whose what() is null";
}

}  // namespace testrun
