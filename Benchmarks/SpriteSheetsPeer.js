// Packs every PNG of a folder with free-tex-packer-core, the way the sprite
// benchmark packs the same frames, and writes the sheets, their JSON hash
// files and a result.json with the seconds spent (reading the frames to
// writing the sheets) and the fill ratio of the pages.
//
// node SpriteSheetsPeer.js <node_modules folder> <frames folder> <output folder> <max side> <padding>
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, framesDir, outDir, maxSide, padding] = process.argv.slice(2);
const packer = require(path.join(modules, 'free-tex-packer-core'));

async function main() {
    const start = process.hrtime.bigint();
    const names = fs.readdirSync(framesDir).filter((n) => n.endsWith('.png')).sort();
    const images = names.map((n) => ({ path: n, contents: fs.readFileSync(path.join(framesDir, n)) }));
    const files = await packer.packAsync(images, {
        textureName: 'peer',
        width: Number(maxSide),
        height: Number(maxSide),
        powerOfTwo: true,
        fixedSize: false,
        padding: Number(padding),
        extrude: 0,
        allowRotation: false,
        detectIdentical: true,
        allowTrim: true,
        trimMode: 'trim',
        exporter: 'JsonHash',
        removeFileExtension: false,
        prependFolderName: false,
        packer: 'MaxRectsBin',
        packerMethod: 'BestShortSideFit',
    });
    fs.mkdirSync(outDir, { recursive: true });
    for (const file of files) fs.writeFileSync(path.join(outDir, file.name), file.buffer);
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;

    let used = 0, area = 0, pages = 0, frames = 0;
    for (const file of files) {
        if (!file.name.endsWith('.json')) continue;
        const data = JSON.parse(file.buffer.toString('utf8'));
        const seen = new Set();
        for (const entry of Object.values(data.frames)) {
            ++frames;
            const f = entry.frame;
            const key = `${f.x},${f.y},${f.w},${f.h}`;
            if (seen.has(key)) continue;
            seen.add(key);
            used += f.w * f.h;
        }
        area += data.meta.size.w * data.meta.size.h;
        ++pages;
    }
    fs.writeFileSync(path.join(outDir, 'result.json'), JSON.stringify({ seconds, pages, frames, fill: used / area }));
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
