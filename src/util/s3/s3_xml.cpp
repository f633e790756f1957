/*
 * Reads S3 and STS answers from XML into plain structures by way of a libxml2 tree. Each public
 * parser calls parse_document, checks the root element and picks out direct children by local
 * name; what it returns is copied text, so nothing points into the tree afterwards. Node pointers
 * and the views from name_of are valid only while the Document lives, so a parser has to hold it
 * until its last read. Elements that are not looked for are skipped, which lets answers carry
 * additional fields.
 */
#include "util/s3/s3_xml.hpp"

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <charconv>
#include <climits>
#include <memory>
#include <mutex>

namespace tarvo::s3 {
namespace {

// libxml2 allocates the tree itself, so it has to be released with xmlFreeDoc rather than delete.
struct DocumentDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
// Freeing the context does not free the document it parsed, which is why parse_document can return
// the tree after its context is gone.
struct ContextDeleter {
  void operator()(xmlParserCtxt* context) const { xmlFreeParserCtxt(context); }
};
using Document = std::unique_ptr<xmlDoc, DocumentDeleter>;

[[nodiscard]] TextResult<Document> parse_document(std::string_view xml) {
  // libxml2 sets up its global state once; doing it here, under call_once, keeps concurrent first
  // uses from racing.
  static std::once_flag initialised;
  std::call_once(initialised, [] { xmlInitParser(); });

  // The parser takes the length as an int, so a larger size has to be refused before the cast
  // below.
  if (xml.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("malformed XML: document too large");
  std::unique_ptr<xmlParserCtxt, ContextDeleter> context(xmlNewParserCtxt());
  if (!context) return std::unexpected("malformed XML: parser unavailable");
  // No XML_PARSE_NOENT or XML_PARSE_DTDLOAD: entities stay unexpanded and nothing is fetched.
  Document doc(xmlCtxtReadMemory(context.get(), xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
  if (!doc) {
    // The message belongs to the context and may be null, so it is copied while the context is
    // alive. libxml2 ends its messages with a newline, which is trimmed to keep the error on one
    // line.
    const char* message = context->lastError.message;
    std::string text = message ? message : "unreadable document";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return std::unexpected(fmt::format("malformed XML: {} (line {})", text, context->lastError.line));
  }
  // Entities of a document's own need such a declaration. Refusing it leaves the predefined ones
  // and character references, which arrive as ordinary text, so text_of needs no case for entity
  // nodes.
  if (doc->intSubset || doc->extSubset)
    return std::unexpected("malformed XML: a document type declaration is not accepted");
  if (!xmlDocGetRootElement(doc.get())) return std::unexpected("malformed XML: no root element");
  return doc;
}

// libxml2 keeps the namespace prefix apart from the name, so this is the local name, and a default
// xmlns on the root does not disturb comparisons.
std::string_view name_of(const xmlNode* node) { return reinterpret_cast<const char*>(node->name); }

bool is_element(const xmlNode* node, std::string_view local_name) {
  return node->type == XML_ELEMENT_NODE && name_of(node) == local_name;
}

// The element's character data (text and CDATA children, in order).
std::string text_of(const xmlNode* element) {
  // CDATA forms nodes of its own, so the pieces are joined: a<![CDATA[&]]>b gives "a&b". Text
  // inside nested elements is left out, and an empty element gives "".
  std::string text;
  for (const xmlNode* child = element->children; child; child = child->next) {
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content) {
      text += reinterpret_cast<const char*>(child->content);
    }
  }
  return text;
}

// Looks at direct children only and returns the first match, so a deeper element of the same name
// is not found and later duplicates are ignored.
const xmlNode* first_child(const xmlNode* parent, std::string_view local_name) {
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (is_element(child, local_name)) return child;
  }
  return nullptr;
}

std::optional<std::string> child_text(const xmlNode* parent, std::string_view local_name) {
  const xmlNode* child = first_child(parent, local_name);
  // Keeps an absent element (no value) apart from one that is present but empty (an empty string).
  if (!child) return std::nullopt;
  return text_of(child);
}

// A missing field stays empty in the result, but a LastModified or Size that is present and
// malformed is an error.
[[nodiscard]] TextResult<ListedObject> read_listed_object(const xmlNode* contents) {
  ListedObject object;
  object.key = child_text(contents, "Key");
  if (const auto text = child_text(contents, "LastModified")) {
    object.last_modified = parse_rfc3339(*text);
    if (!object.last_modified) return std::unexpected(fmt::format("invalid LastModified \"{}\"", *text));
  }
  if (const auto text = child_text(contents, "Size")) {
    std::int64_t size = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), size);
    // The entire text must be the number: "12 " stops before the blank, "" has no digits, and "-1"
    // parses but is refused as negative.
    if (error != std::errc{} || end != text->data() + text->size() || size < 0) {
      return std::unexpected(fmt::format("invalid Size \"{}\"", *text));
    }
    object.size = size;
  }
  return object;
}

}  // namespace

TextResult<ListObjectsPage> parse_list_objects_v2(std::string_view xml) {
  auto doc = parse_document(xml);
  if (!doc) return std::unexpected(doc.error());
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  if (!is_element(root, "ListBucketResult")) {
    return std::unexpected(fmt::format("unexpected root element <{}>", name_of(root)));
  }

  ListObjectsPage page;
  // Children are taken in document order, so contents and common_prefixes keep the order of the
  // answer. One unreadable object fails the whole page rather than leaving a gap in the listing.
  for (const xmlNode* child = root->children; child; child = child->next) {
    if (is_element(child, "IsTruncated")) {
      const std::string text = text_of(child);
      if (text != "true" && text != "false") return std::unexpected(fmt::format("invalid IsTruncated \"{}\"", text));
      page.is_truncated = text == "true";
    } else if (is_element(child, "NextContinuationToken")) {
      page.next_continuation_token = text_of(child);
    } else if (is_element(child, "Contents")) {
      auto object = read_listed_object(child);
      if (!object) return std::unexpected(object.error());
      page.contents.push_back(std::move(*object));
    } else if (is_element(child, "CommonPrefixes")) {
      // A CommonPrefixes element without a Prefix still adds an entry, one without a value.
      page.common_prefixes.push_back(child_text(child, "Prefix"));
    }
  }
  return page;
}

std::optional<ServiceErrorDetails> parse_error_xml(std::string_view xml) {
  auto doc = parse_document(xml);
  if (!doc) return std::nullopt;
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  // S3 puts Error at the root, whereas STS wraps it in an ErrorResponse; both forms are accepted.
  const xmlNode* error = is_element(root, "Error") ? root : first_child(root, "Error");
  if (!error) return std::nullopt;
  auto code = child_text(error, "Code");
  // The code is what callers compare, as is_transient_failure does with "SlowDown", so an error
  // without one is no result. A missing message merely becomes empty.
  if (!code) return std::nullopt;
  return ServiceErrorDetails{std::move(*code), child_text(error, "Message").value_or("")};
}

TextResult<std::optional<AssumedRoleCredentials>> parse_assume_role_with_web_identity(std::string_view xml) {
  auto doc = parse_document(xml);
  if (!doc) return std::unexpected(doc.error());
  const xmlNode* root = xmlDocGetRootElement(doc->get());
  if (!is_element(root, "AssumeRoleWithWebIdentityResponse")) {
    return std::unexpected(fmt::format("unexpected root element <{}>", name_of(root)));
  }
  const xmlNode* result = first_child(root, "AssumeRoleWithWebIdentityResult");
  const xmlNode* credentials = result ? first_child(result, "Credentials") : nullptr;
  // A well-formed answer without credentials is a success holding an empty optional, distinct from
  // the error returned for unreadable XML or a wrong root.
  if (!credentials) return std::optional<AssumedRoleCredentials>();
  // Missing ids, secrets or tokens become empty strings, so the caller has to test for those.
  // Expiration stays optional and is passed on as unparsed text.
  return AssumedRoleCredentials{child_text(credentials, "AccessKeyId").value_or(""),
                                child_text(credentials, "SecretAccessKey").value_or(""),
                                child_text(credentials, "SessionToken").value_or(""),
                                child_text(credentials, "Expiration")};
}

}  // namespace tarvo::s3
