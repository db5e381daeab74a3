"""scripts/published.py: the addresses the static page and the release link to.

python3 -m unittest discover -s scripts -p 'test_*.py'   (./build.sh test runs it)
"""

import re
import unittest

import published

REPO = "https://github.com/someone/amp_controller"
COMMIT = "0123456789abcdef0123456789abcdef01234567"


def links(page: str) -> list[str]:
    return re.findall(r'href="([^"]+)"', page)


class WebAddress(unittest.TestCase):
    def test_origin_forms(self):
        cases = [
            ("https://github.com/someone/amp_controller.git", REPO),
            ("https://github.com/someone/amp_controller", REPO),
            ("https://token@github.com/someone/amp_controller.git", REPO),   # no credentials in a page
            ("git@github.com:someone/amp_controller.git", REPO),
            ("ssh://git@github.com/someone/amp_controller.git", REPO),
            ("/work/main", None),
            ("../amp_controller", None),
            ("file:///work/main", None),
            ("", None),
        ]
        for origin, address in cases:
            with self.subTest(origin=origin):
                self.assertEqual(published.web_address(origin), address)


class BuildPage(unittest.TestCase):
    def test_a_release_links_the_repository_and_its_image(self):
        page = published.build_page(REPO, "0.1.0", COMMIT)
        self.assertIn(REPO, links(page))
        self.assertIn(f"{REPO}/releases/download/v0.1.0/amp_controller-0.1.0.bin", links(page))
        self.assertIn(f"{REPO}/tree/v0.1.0", links(page))
        # The README's own links point into the sources at the same version.
        self.assertIn(f"{REPO}/blob/v0.1.0/budget.txt", links(page))

    def test_a_build_between_tags_links_its_commit_and_no_image(self):
        page = published.build_page(REPO, "0.1.0-3-g0123456", COMMIT)
        self.assertIn(f"{REPO}/tree/{COMMIT}", links(page))
        self.assertIn(f"{REPO}/releases", links(page))
        self.assertFalse([u for u in links(page) if "/releases/download/" in u])
        self.assertIn("not a release", page)

    def test_without_an_address_it_says_so_and_links_only_the_panel(self):
        page = published.build_page(None, "0.0.0-0123456", COMMIT)
        self.assertEqual(links(page), ["index.html"])
        self.assertIn("cannot link to the repository", page)

    def test_the_readme_section_is_rendered_not_shown_raw(self):
        page = published.build_page(REPO, "0.1.0", COMMIT)
        self.assertNotIn("```", page)
        self.assertRegex(page, r'<pre><code class="language-sh">\./build\.sh firmware')
        self.assertRegex(page, r"<li><code>\./build\.sh firmware</code>: <code>cmake</code>")


class Render(unittest.TestCase):
    def test_blocks_and_inline(self):
        md = "## Title\n\nText with `a<b>` and **bold**\nwrapped.\n\n- one\n  continued\n- two\n\n```sh\nx < y && z\n```\n"
        self.assertEqual(published.render(md, lambda t: t).splitlines(), [
            "<h2>Title</h2>",
            "<p>Text with <code>a&lt;b&gt;</code> and <strong>bold</strong> wrapped.</p>",
            "<ul><li>one continued</li><li>two</li></ul>",
            '<pre><code class="language-sh">x &lt; y &amp;&amp; z</code></pre>',
        ])

    def test_a_link_without_an_address_keeps_its_text(self):
        self.assertEqual(published.render("See [the budget](budget.txt).", lambda t: None),
                         "<p>See the budget.</p>")

    def test_what_it_cannot_draw_is_an_error(self):
        for md in ("| a | b |\n|---|---|", "1. first", "![x](x.png)", "```sh\nno end"):
            with self.subTest(md=md), self.assertRaises(ValueError):
                published.render(md, lambda t: t)


class GuideLink(unittest.TestCase):
    def test_by_the_tag_or_the_commit(self):
        self.assertIn(f"({REPO}/blob/v0.1.0/docs/bringup.md)", published.guide_link(REPO, "0.1.0", COMMIT))
        self.assertIn(f"({REPO}/blob/{COMMIT}/docs/bringup.md)",
                      published.guide_link(REPO, "0.1.0-3-g0123456", COMMIT))
        self.assertIn("`docs/bringup.md` in the source", published.guide_link(None, "0.1.0", COMMIT))


if __name__ == "__main__":
    unittest.main()
