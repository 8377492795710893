import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBrowser, withPage, push, stateMessage } from '../test-support/page-harness.mjs';

useBrowser();

// Lets the page's own timers run, and the picture's image load, which the page's clock does not
// drive, finish in real time.
async function settle(page, until) {
    for (let i = 0; i < 100; i++) {
        await page.clock.runFor(20);
        if (await page.evaluate(until))
            return true;
        await new Promise((resolve) => setTimeout(resolve, 20));
    }
    return false;
}

test('the Keeper\'s body is shown as its picture, and a new look draws a new picture', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage());
        assert.ok(await settle(page, () => document.querySelector('#keeperSvg .keeper-body-picture.drawn') !== null), 'no picture drawn');

        // Strong red strokes: the cores, rims and field outline of the lost look, and nothing of
        // the liminal one (its red is a faint glow only).
        const redStrokes = () => page.evaluate(() => {
            const canvas = document.querySelector('#keeperSvg .keeper-body-picture');
            const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
            let red = 0;
            for (let q = 0; q < data.length; q += 4)
                if (data[q + 3] > 100 && data[q] - data[q + 1] > 100)
                    red += 1;
            return red;
        });
        const shown = await page.evaluate(() => [...document.querySelectorAll('#keeperSvg > *')]
            .map((layer) => layer.getAttribute('class') + ':' + getComputedStyle(layer).visibility));
        assert.deepEqual(shown, ['keeper-layer keeper-body-picture drawn:visible', 'keeper-layer keeper-body:hidden',
            'keeper-layer keeper-grains keeper-correlation-grains:visible', 'keeper-layer keeper-eye:visible']);
        assert.equal(await redStrokes(), 0, 'red strokes in the liminal look');

        const before = await page.evaluate(() => keeperBody.key);
        await page.evaluate(() => setKeeperClass('lost-bg'));
        assert.ok(await settle(page, (key) => keeperBody.key !== key, before), 'the lost look was not drawn');
        assert.ok(await redStrokes() > 50, 'no red strokes in the lost look');
    });
});

test('under the open Archive the main view\'s canvases hold still, and closing it draws them again', async () => {
    await withPage({ native: true }, async (page) => {
        await push(page, stateMessage());
        await page.clock.runFor(1000);
        const pixels = () => page.evaluate(() => ['#waveBars .wave-bar-canvas', '#waveBars .wave-glow-canvas', '#keeperSvg canvas.keeper-grains']
            .map((selector) => {
                const canvas = document.querySelector(selector);
                const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
                let sum = 0;
                for (let q = 0; q < data.length; q++)
                    sum = (sum * 31 + data[q]) >>> 0;
                return sum;
            }));

        await page.evaluate(() => openArchive());
        await page.clock.runFor(100);
        const held = await pixels();
        const phase = await page.evaluate(() => wavePhase);
        await page.clock.runFor(1500);
        assert.deepEqual(await pixels(), held, 'a canvas was drawn under the Archive');
        assert.ok(await page.evaluate(() => wavePhase) > phase, 'the waveform stopped stepping');

        await page.evaluate(() => closeArchive());
        await page.clock.runFor(100);
        const after = await pixels();
        assert.notEqual(after[0], held[0], 'the bars were not drawn again');
        assert.notEqual(after[1], held[1], 'the glow was not drawn again');
    });
});

test('the window\'s background is drawn once as a picture that looks as its gradients do', async () => {
    await withPage({ native: true }, async (page) => {
        assert.ok(await page.evaluate(() => document.querySelector('#plugin > canvas.frame-picture.drawn') !== null
            && document.getElementById('plugin').classList.contains('frame-drawn')
            && getComputedStyle(document.getElementById('plugin')).backgroundImage === 'none'), 'no picture stands in for the gradients');

        // The view as it stands (nothing moves with no Fragment and the page's clock held), with the
        // picture, then with the style sheet's gradients again.
        const shot = async () => (await page.locator('#plugin').screenshot({ animations: 'disabled' })).toString('base64');
        const picture = await shot();
        await page.evaluate(() => {
            document.getElementById('plugin').classList.remove('frame-drawn');
            document.querySelector('#plugin > canvas.frame-picture').classList.remove('drawn');
        });
        const gradients = await shot();
        const [worst, mean] = await page.evaluate(async ([a, b]) => {
            async function pixels(base64) {
                const image = new Image();
                image.src = 'data:image/png;base64,' + base64;
                await image.decode();
                const canvas = document.createElement('canvas');
                canvas.width = image.width;
                canvas.height = image.height;
                const context = canvas.getContext('2d');
                context.drawImage(image, 0, 0);
                return context.getImageData(0, 0, canvas.width, canvas.height).data;
            }
            const [first, second] = [await pixels(a), await pixels(b)];
            let most = 0;
            let sum = 0;
            for (let i = 0; i < first.length; i++) {
                const difference = Math.abs(first[i] - second[i]);
                most = Math.max(most, difference);
                sum += difference;
            }
            return [most, sum / first.length];
        }, [picture, gradients]);
        // The gradients are dithered: the picture is a level or two off here and there (0.09 levels on
        // average). The glows are faint, a dozen levels at most: one moved by 20 px, or a fifth
        // weaker, or the shading's middle moved, doubles that average or more.
        assert.ok(worst <= 4, `the picture differs from the gradients by ${worst} levels`);
        assert.ok(mean < 0.15, `the picture differs from the gradients by ${mean.toFixed(3)} levels on average`);
    });
});
