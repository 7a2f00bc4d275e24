// The SAX receivers' unused events in one place: readers that only want elements and
// text derive from this and override what they use.
#pragma once

#include "Components/xml/sax/uQvSAX.h"

namespace qv::detail {

/// Content and error events that do nothing; elements and text stay for the reader to
/// handle. Errors are ignored here because the parse raises after FatalError anyway.
class TQvSAXQuietHandler : public virtual IQvSAXContentHandler, public virtual IQvSAXErrorHandler {
public:
  void SetDocumentLocator(IQvSAXLocator*) override {}
  void StartDocument() override {}
  void EndDocument() override {}
  void StartPrefixMapping(std::string_view, std::string_view) override {}
  void EndPrefixMapping(std::string_view) override {}
  void IgnorableWhitespace(std::string_view) override {}
  void ProcessingInstruction(std::string_view, std::string_view) override {}
  void SkippedEntity(std::string_view) override {}
  void Warning(IQvSAXLocator*, std::string_view) override {}
  void Error(IQvSAXLocator*, std::string_view) override {}
  void FatalError(IQvSAXLocator*, std::string_view) override {}

protected:
  ~TQvSAXQuietHandler() = default;
};

}  // namespace qv::detail
