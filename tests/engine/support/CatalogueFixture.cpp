/*
 * Support code for the resolve tool tests. It locates the test catalogue under RW_SOURCE_DIR,
 * reads files whole, and registers on a local test server the pages and routes that the
 * catalogue's sites fetch. Several routes check the request method, body, query or cookie, so only
 * the exact request a site is expected to make gets the value the expected outputs hold.
 */
#include "engine/support/CatalogueFixture.h"

#include <fstream>
#include <sstream>

namespace reelwink {

// Returns the whole file, in binary mode so line endings stay as stored. A file that cannot be
// opened yields an empty string, since nothing is read from the stream.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string FixtureCataloguePath()
{
    return std::string(RW_SOURCE_DIR) + "/tests/engine/fixtures/catalogue/Services.xml";
}

std::string FixtureCatalogue() { return ReadFile(FixtureCataloguePath()); }

void ServeFixturePages(test::TestHttpServer& server)
{
    // Used below so that the virtual pages link back to this same server.
    const std::string host = server.url("");
    server.serve("/plain.test/page/abc",
                 "<html><head><title> Plain &amp;amp; Title </title></head>\n"
                 "<a href=a.mp4> <a href=b.flv> <a href=c.mp4></html>");
    // Only a POST with exactly this body gets token tk1, which the check route then requires as
    // query t=tk1.
    server.route("/post.test/form", [](const test::TestRequest& q, test::TestResponse& r) {
        r.body = (q.method == "POST" && q.body == "id=v1&mode=full") ? "token=tk1;" : "token=wrong;";
    });
    server.route("/post.test/check", [](const test::TestRequest& q, test::TestResponse& r) {
        r.body = q.query == "t=tk1" ? "ok=yes;" : "ok=no;";
    });
    server.serve("/bin.test/data", std::string("zzAB\t12\tCyy id=bin1;"), "application/octet-stream");
    server.serve("/xml.test/good", "<?xml version=\"1.0\"?><root><video src=\"a.flv\"/></root>", "text/xml");
    server.serve("/xml.test/bad", "<html><p>not xml");
    // Only the right password gets the session cookie. Without it, the video route below answers
    // 403.
    server.route("/login.test/login", [](const test::TestRequest& q, test::TestResponse& r) {
        if (q.body == "user=u&pass=right") {
            r.setHeader("Set-Cookie", "sid=1; Path=/");
            r.body = "welcome;";
        } else {
            r.body = "refused=yes;";
        }
    });
    server.route("/login.test/video/v1", [](const test::TestRequest& q, test::TestResponse& r) {
        if (q.header("Cookie").find("sid=1") == std::string::npos) {
            r.status = 403;
            r.body = "no";
        } else {
            r.body = "file=secret.mp4;";
        }
    });
    server.serve("/virtual.test/page1", "<a href=\"" + host + "/v1\">One &amp; only</a> <a href=\"" + host +
                                            "/v2\">Two</a> next=\"" + host + "/virtual.test/page2\"");
    server.serve("/virtual.test/page2", "<a href=\"" + host + "/v3\">Three</a>");
    server.serve("/local.test/page", "src=file:///etc/passwd;");
    for (const char* media : {"/media/abc.mp4", "/media/tk1.mp4", "/media/secret.mp4", "/media/forced.mp4"})
        server.serve(media, std::string("MEDIA:") + media, "video/mp4");
}

}  // namespace reelwink
