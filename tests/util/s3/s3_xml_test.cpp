/*
 * Feeds literal XML to the two S3 answer readers, one for listing pages and one for error bodies.
 * The listing reader is strict: an absent element becomes an empty optional, but one that is
 * present and unreadable fails the whole page with an error text. The error reader gives just an
 * optional, since an error body may be anything, even a proxy's HTML page.
 */
#include "util/s3/s3_xml.hpp"

#include <gtest/gtest.h>

namespace tarvo::s3 {
namespace {

using namespace std::chrono;

TEST(S3XmlTest, ReadsAListingPageWithItsEntriesInOrder) {
  // The second entry and the second common prefix leave out elements on purpose, to show that gaps
  // are kept as gaps and not dropped or filled with defaults.
  const auto page = parse_list_objects_v2(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bucket</Name><Prefix>images/original/u/</Prefix><KeyCount>3</KeyCount>
  <IsTruncated>true</IsTruncated>
  <NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
  <Contents><Key>a/b &amp; c.jpg</Key><LastModified>2024-05-01T10:00:00.123Z</LastModified>
    <ETag>"x"</ETag><Size>42</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key><![CDATA[写真+1.jpg]]></Key></Contents>
  <CommonPrefixes><Prefix>images/original/u/cam-1/</Prefix></CommonPrefixes>
  <CommonPrefixes></CommonPrefixes>
</ListBucketResult>)");
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->is_truncated, true);
  EXPECT_EQ(page->next_continuation_token, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  ASSERT_EQ(page->contents.size(), 2u);
  EXPECT_EQ(page->contents[0].key, "a/b & c.jpg");
  // The fraction .123 is scaled to nanoseconds, giving 123,000,000.
  const SecondsAndNanos modified{sys_days{2024y / 5 / 1} + 10h, 123'000'000};
  EXPECT_EQ(page->contents[0].last_modified, modified);
  EXPECT_EQ(page->contents[0].size, 42);
  // Text in a CDATA section is taken literally, and the `+` is not turned into a space as URL
  // decoding would do.
  EXPECT_EQ(page->contents[1].key, "写真+1.jpg");
  EXPECT_EQ(page->contents[1].last_modified, std::nullopt);
  EXPECT_EQ(page->contents[1].size, std::nullopt);
  ASSERT_EQ(page->common_prefixes.size(), 2u);
  EXPECT_EQ(page->common_prefixes[0], "images/original/u/cam-1/");
  // An empty CommonPrefixes element still takes a place in the list, so a caller can tell a
  // missing prefix from a missing entry.
  EXPECT_EQ(page->common_prefixes[1], std::nullopt);
}

TEST(S3XmlTest, AnEmptyListingHasNoEntriesAndNoTruncationMark) {
  const auto page = parse_list_objects_v2("<ListBucketResult><KeyCount>0</KeyCount></ListBucketResult>");
  ASSERT_TRUE(page) << page.error();
  // No mark is different from an explicit `false`, so a caller has to handle three states.
  EXPECT_EQ(page->is_truncated, std::nullopt);
  EXPECT_EQ(page->next_continuation_token, std::nullopt);
  EXPECT_TRUE(page->contents.empty());
  EXPECT_TRUE(page->common_prefixes.empty());
}

TEST(S3XmlTest, RefusesAnswersThatAreNotAWellFormedListing) {
  // The rows fail at different levels: not XML at all, mismatched tags, an undeclared entity, a
  // wrong root element, then values that do not fit their type. A size has to be digits
  // throughout, so neither `-1` nor `12a` passes.
  const char* cases[] = {
      "",
      "<ListBucketResult><IsTruncated>true</ListBucketResult>",
      "<ListBucketResult>&unknown;</ListBucketResult>",
      "<Error><Code>NoSuchBucket</Code></Error>",
      "<ListBucketResult><IsTruncated>yes</IsTruncated></ListBucketResult>",
      "<ListBucketResult><Contents><Size>-1</Size></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><Size>12a</Size></Contents></ListBucketResult>",
      "<ListBucketResult><Contents><LastModified>yesterday</LastModified></Contents></ListBucketResult>",
      // Entities of the answer's own making are never expanded, neither internal nor external.
      R"(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;">]>
         <ListBucketResult><NextContinuationToken>&b;</NextContinuationToken></ListBucketResult>)",
      R"(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY x SYSTEM "file:///etc/passwd">]>
         <ListBucketResult><NextContinuationToken>&x;</NextContinuationToken></ListBucketResult>)",
  };
  for (const char* xml : cases) {
    const auto page = parse_list_objects_v2(xml);
    EXPECT_FALSE(page) << xml;
  }
}

TEST(S3XmlTest, ReadsTheCodeAndMessageOfS3AndStsErrorAnswers) {
  const auto s3 = parse_error_xml(R"(<?xml version="1.0" encoding="UTF-8"?>
<Error><Code>NoSuchKey</Code><Message>The specified key does not exist.</Message><Key>a</Key><RequestId>4442587FB7D0A2F9</RequestId></Error>)");
  ASSERT_TRUE(s3);
  EXPECT_EQ(s3->code, "NoSuchKey");
  EXPECT_EQ(s3->message, "The specified key does not exist.");

  // STS wraps its Error element in an ErrorResponse, while S3 uses Error as the root; the code and
  // message are found in both. Entities predefined by XML are decoded, so `&lt;` becomes `<`.
  const auto sts = parse_error_xml(R"(<ErrorResponse xmlns="https://sts.amazonaws.com/doc/2011-06-15/">
  <Error><Type>Sender</Type><Code>InvalidIdentityToken</Code><Message>bad &lt;token&gt;</Message></Error>
  <RequestId>c6104cbe</RequestId></ErrorResponse>)");
  ASSERT_TRUE(sts);
  EXPECT_EQ(sts->code, "InvalidIdentityToken");
  EXPECT_EQ(sts->message, "bad <token>");

  // The message is optional and defaults to empty, whereas the rows below show that without a code
  // there is no result.
  const auto without_message = parse_error_xml("<Error><Code>SlowDown</Code></Error>");
  ASSERT_TRUE(without_message);
  EXPECT_EQ(without_message->code, "SlowDown");
  EXPECT_EQ(without_message->message, "");

  for (const char* xml : {"", "not xml", "<Error><Message>m</Message></Error>", "<html><body>502</body></html>"}) {
    EXPECT_EQ(parse_error_xml(xml), std::nullopt) << xml;
  }
}

}  // namespace
}  // namespace tarvo::s3
